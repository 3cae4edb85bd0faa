'use strict';
// A receiving AMQP 1.0 peer for the tests of the service's AMQP connection, built on rhea (an AMQP 1.0
// implementation independent of the client under test).
//
// It accepts every link a client attaches, records what arrives exactly as it was encoded on the wire
// (each value with its AMQP type), and settles each delivery with the outcome the test chose. A test drives
// it over a small HTTP control port on 127.0.0.1.
//
// Usage: node peer.js [--port N] [--control-port N] [--user NAME:PASSWORD]... [--print]
//                     [--tls-cert FILE --tls-key FILE [--tls-ca FILE]]
//   --port          AMQP port on 127.0.0.1; 0 (the default) picks a free one
//   --control-port  HTTP control port on 127.0.0.1; 0 (the default) picks a free one
//   --user          a SASL PLAIN account; may be repeated. AMQP_PEER_USERS="a:x,b:y" adds more.
//   --tls-cert, --tls-key  listen with TLS (AMQPS) with this certificate and key (PEM files)
//   --tls-ca        and require a client certificate signed by this CA (PEM file)
//   --print         also prints every message received on standard output, for people to read: a line
//                   "amqp-peer: message <n> to <address>", its properties, application properties and
//                   body (each value with its AMQP type), then a blank line
// SASL PLAIN (the accounts above), SASL ANONYMOUS and connections without SASL are accepted.
// Once both ports listen it prints one line: "amqp-peer listening amqp=<port> control=<port>".
//
// Control requests (answers are JSON):
//   GET  /messages           every message received: link address, connection, typed sections, and
//                            received_ns, the moment of arrival in nanoseconds on the monotonic clock
//                            (decimal text); a delivery is settled in the same step
//   GET  /links              every link attached: target address, typed source capabilities, connection
//   GET  /connections        every connection: SASL mechanism ("none" without SASL), user, container id
//   POST /outcome/<outcome>  how later deliveries are settled: accept (the default), reject, release,
//                            modified, never (left unsettled) or detach (the link is detached with an
//                            error, the delivery left unsettled)
//   POST /close-on-sequence/<n>  a later message whose "sequence" application property is n is not
//                            recorded nor settled: its connection is closed with an error instead, as a
//                            broker that refuses a message by dropping the connection
//   POST /unanswered/<what>  leaves later requests of one kind without an answer, as a broken broker:
//                            session (no begin), link (no attach) or none (the default)
//   POST /detach-all         detaches every open link with an error
//   POST /close-connections  closes every open connection with an error
//   POST /reset              forgets everything recorded and goes back to accepting

const fs = require('fs');
const http = require('http');
const rhea = require('rhea');
const frames = require('rhea/lib/frames.js');

// ---- Command line ----

function parseArguments(argv) {
  const options = { port: 0, controlPort: 0, users: new Map(), print: false };
  const addUser = (text) => {
    const colon = text.indexOf(':');
    if (colon <= 0) throw new Error(`bad account "${text}", expected NAME:PASSWORD`);
    options.users.set(text.slice(0, colon), text.slice(colon + 1));
  };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--port': options.port = Number(value); i++; break;
      case '--control-port': options.controlPort = Number(value); i++; break;
      case '--user': addUser(value); i++; break;
      case '--print': options.print = true; break;
      case '--tls-cert': options.tlsCert = value; i++; break;
      case '--tls-key': options.tlsKey = value; i++; break;
      case '--tls-ca': options.tlsCa = value; i++; break;
      default: throw new Error(`unknown argument "${argv[i]}"`);
    }
  }
  for (const account of (process.env.AMQP_PEER_USERS || '').split(',')) {
    if (account) addUser(account);
  }
  return options;
}

// ---- An exact AMQP 1.0 type decoder ----
// rhea's own decoder turns values into JavaScript values (64-bit integers lose precision, types are
// merged), so the peer reads the raw bytes itself. Each value becomes {type, value}: 64-bit integers and
// timestamps as decimal text, binary and uuid as hex, lists as arrays of values, maps as arrays of
// [key, value] pairs, arrays with their element type, described values with their descriptor.

const fixedTypes = {
  0x40: ['null', 0, () => null],
  0x41: ['boolean', 0, () => true],
  0x42: ['boolean', 0, () => false],
  0x56: ['boolean', 1, (b, p) => b.readUInt8(p) !== 0],
  0x50: ['ubyte', 1, (b, p) => b.readUInt8(p)],
  0x60: ['ushort', 2, (b, p) => b.readUInt16BE(p)],
  0x70: ['uint', 4, (b, p) => b.readUInt32BE(p)],
  0x52: ['uint', 1, (b, p) => b.readUInt8(p)],
  0x43: ['uint', 0, () => 0],
  0x80: ['ulong', 8, (b, p) => b.readBigUInt64BE(p).toString()],
  0x53: ['ulong', 1, (b, p) => String(b.readUInt8(p))],
  0x44: ['ulong', 0, () => '0'],
  0x51: ['byte', 1, (b, p) => b.readInt8(p)],
  0x61: ['short', 2, (b, p) => b.readInt16BE(p)],
  0x71: ['int', 4, (b, p) => b.readInt32BE(p)],
  0x54: ['int', 1, (b, p) => b.readInt8(p)],
  0x81: ['long', 8, (b, p) => b.readBigInt64BE(p).toString()],
  0x55: ['long', 1, (b, p) => String(b.readInt8(p))],
  0x72: ['float', 4, (b, p) => jsonNumber(b.readFloatBE(p))],
  0x82: ['double', 8, (b, p) => jsonNumber(b.readDoubleBE(p))],
  0x73: ['char', 4, (b, p) => String.fromCodePoint(b.readUInt32BE(p))],
  0x83: ['timestamp', 8, (b, p) => b.readBigInt64BE(p).toString()],
  0x98: ['uuid', 16, (b, p) => b.subarray(p, p + 16).toString('hex')],
  0x74: ['decimal32', 4, (b, p) => b.subarray(p, p + 4).toString('hex')],
  0x84: ['decimal64', 8, (b, p) => b.subarray(p, p + 8).toString('hex')],
  0x94: ['decimal128', 16, (b, p) => b.subarray(p, p + 16).toString('hex')],
};

const variableTypes = {
  0xa0: ['binary', 1], 0xb0: ['binary', 4],
  0xa1: ['string', 1], 0xb1: ['string', 4],
  0xa3: ['symbol', 1], 0xb3: ['symbol', 4],
};

function jsonNumber(n) {
  return Number.isFinite(n) ? n : String(n);
}

class Decoder {
  constructor(buffer, position = 0) {
    this.buffer = buffer;
    this.position = position;
  }

  remaining() {
    return this.buffer.length - this.position;
  }

  uint(width) {
    const p = this.position;
    this.position += width;
    return width === 1 ? this.buffer.readUInt8(p) : this.buffer.readUInt32BE(p);
  }

  // A constructor: a type code, or a descriptor followed by a type code.
  constructorOf() {
    const code = this.uint(1);
    if (code !== 0x00) return { code };
    const descriptor = this.value();
    return { code: this.uint(1), descriptor };
  }

  value() {
    const { code, descriptor } = this.constructorOf();
    const node = this.valueOf(code);
    return descriptor ? { type: 'described', descriptor, value: node } : node;
  }

  valueOf(code) {
    const fixed = fixedTypes[code];
    if (fixed) {
      const [type, width, read] = fixed;
      const value = read(this.buffer, this.position);
      this.position += width;
      return { type, value };
    }
    const variable = variableTypes[code];
    if (variable) {
      const [type, width] = variable;
      const size = this.uint(width);
      const bytes = this.buffer.subarray(this.position, this.position + size);
      this.position += size;
      return { type, value: type === 'binary' ? bytes.toString('hex') : bytes.toString('utf8') };
    }
    switch (code) {
      case 0x45: return { type: 'list', value: [] };
      case 0xc0: case 0xd0: return { type: 'list', value: this.compound(code === 0xc0 ? 1 : 4) };
      case 0xc1: case 0xd1: {
        const items = this.compound(code === 0xc1 ? 1 : 4);
        const pairs = [];
        for (let i = 0; i + 1 < items.length; i += 2) pairs.push([items[i], items[i + 1]]);
        return { type: 'map', value: pairs };
      }
      case 0xe0: case 0xf0: return this.array(code === 0xe0 ? 1 : 4);
      default: throw new Error(`unknown AMQP type code 0x${code.toString(16)}`);
    }
  }

  compound(width) {
    this.uint(width);  // size
    const count = this.uint(width);
    const items = [];
    for (let i = 0; i < count; i++) items.push(this.value());
    return items;
  }

  array(width) {
    this.uint(width);  // size
    const count = this.uint(width);
    const { code, descriptor } = this.constructorOf();
    const items = [];
    for (let i = 0; i < count; i++) items.push(this.valueOf(code));
    const element = items.length ? items[0].type : (fixedTypes[code] || variableTypes[code] || ['?'])[0];
    const node = { type: 'array', element, value: items };
    if (descriptor) node.descriptor = descriptor;
    return node;
  }
}

// ---- Message sections ----

const sectionNames = {
  0x70: 'header',
  0x71: 'delivery-annotations',
  0x72: 'message-annotations',
  0x73: 'properties',
  0x74: 'application-properties',
  0x75: 'data',
  0x76: 'amqp-sequence',
  0x77: 'amqp-value',
  0x78: 'footer',
};
const headerFields = ['durable', 'priority', 'ttl', 'first-acquirer', 'delivery-count'];
const propertyFields = ['message-id', 'user-id', 'to', 'subject', 'reply-to', 'correlation-id', 'content-type',
  'content-encoding', 'absolute-expiry-time', 'creation-time', 'group-id', 'group-sequence', 'reply-to-group-id'];

function descriptorCode(node) {
  return node.descriptor && node.descriptor.type === 'ulong' ? Number(node.descriptor.value) : undefined;
}

// The fields of a described list as {name: node}, leaving out absent (null or missing) fields.
function listFields(node, names) {
  const fields = {};
  node.value.value.forEach((item, i) => {
    if (item.type !== 'null' && i < names.length) fields[names[i]] = item;
  });
  return fields;
}

function describeMessage(buffer) {
  const decoder = new Decoder(buffer);
  const record = { sections: [] };
  while (decoder.remaining() > 0) {
    const section = decoder.value();
    const name = sectionNames[descriptorCode(section)] || 'unknown';
    record.sections.push(name);
    if (name === 'header') record.header = listFields(section, headerFields);
    else if (name === 'properties') record.properties = listFields(section, propertyFields);
    else if (name === 'application-properties') record.application_properties = section.value.value;
    else if (name === 'amqp-value') record.body = section.value;
    else record[name] = section.value;
  }
  return record;
}

// rhea hands the raw bytes of every complete message to message.decode: keep them beside the message.
const rawMessages = new WeakMap();
const originalDecode = rhea.message.decode;
rhea.message.decode = function (buffer) {
  const decoded = originalDecode(buffer);
  rawMessages.set(decoded, Buffer.from(buffer));
  return decoded;
};

// rhea reads each frame with frames.read_frame: decode attach performatives again, exactly.
const typedAttaches = new WeakMap();
const originalReadFrame = frames.read_frame;
frames.read_frame = function (buffer) {
  const frame = originalReadFrame(buffer);
  if (frame && frame.type === frames.TYPE_AMQP && frame.performative) {
    const decoder = new Decoder(buffer, buffer.readUInt8(4) * 4);
    const performative = decoder.value();
    if (descriptorCode(performative) === 0x12) typedAttaches.set(frame.performative, performative);
  }
  return frame;
};

// ---- Printing messages for people (--print) ----
// One line per section; values with their AMQP type where the notation does not show it: strings quoted,
// numbers as "<type> <value>" (a float in the fewest digits that give back the same float), timestamps
// also as UTC time, lists in [], maps in {}.

const plainScalars = new Set(['null', 'boolean', 'string']);

function readableTimestamp(milliseconds) {
  const date = new Date(Number(milliseconds));
  return Number.isNaN(date.getTime()) ? milliseconds : `${milliseconds} (${date.toISOString()})`;
}

function readableFloat(value) {
  if (typeof value !== 'number') return value;  // NaN and the infinities are recorded as text
  for (let digits = 1; digits <= 9; digits++) {
    const shorter = Number(value.toPrecision(digits));
    if (Math.fround(shorter) === value) return `${shorter}`;
  }
  return `${value}`;
}

// A scalar's value without its type.
function scalarValue(node) {
  return node.type === 'float' ? readableFloat(node.value) : `${node.value}`;
}

function readable(node) {
  if (!node) return 'null';
  switch (node.type) {
    case 'null': return 'null';
    case 'boolean': return String(node.value);
    case 'string': return JSON.stringify(node.value);
    case 'timestamp': return `timestamp ${readableTimestamp(node.value)}`;
    case 'list': return `[${node.value.map(readable).join(', ')}]`;
    case 'map': {
      const entries = node.value.map(([key, value]) => `${readable(key)}: ${readable(value)}`);
      return `{${entries.join(', ')}}`;
    }
    case 'array': {
      const items = node.value.map((item) => (plainScalars.has(item.type) ? readable(item) : scalarValue(item)));
      return `array of ${node.element} [${items.join(', ')}]`;
    }
    case 'described': return `described ${readable(node.descriptor)} ${readable(node.value)}`;
    default: return `${node.type} ${scalarValue(node)}`;
  }
}

function readableFields(fields) {
  return Object.entries(fields).map(([name, value]) => `${name} ${readable(value)}`).join(', ');
}

function printMessage(record, number) {
  const lines = [`amqp-peer: message ${number} to ${record.address}`];
  if (record.header && Object.keys(record.header).length > 0) {
    lines.push(`  header: ${readableFields(record.header)}`);
  }
  if (record.properties) lines.push(`  properties: ${readableFields(record.properties)}`);
  if (record.application_properties) {
    const properties = { type: 'map', value: record.application_properties };
    lines.push(`  application-properties: ${readable(properties)}`);
  }
  if ('body' in record) lines.push(`  body: ${readable(record.body)}`);
  for (const name of ['data', 'amqp-sequence', 'unknown', 'undecodable']) {
    if (!record.sections.includes(name)) continue;
    lines.push(`  ${name}: ${name in record ? readable(record[name]) : '(not decoded)'}`);
  }
  process.stdout.write(`${lines.join('\n')}\n\n`);
}

// ---- The peer ----

const options = parseArguments(process.argv.slice(2));
const container = rhea.create_container({ id: 'amqp-test-peer' });

const state = {
  outcome: 'accept',
  closeOnSequence: null,  // the "sequence" property of messages answered by closing their connection
  unanswered: 'none',     // 'session' or 'link': the begins or attaches that get no answer
  messages: [],
  links: [],
  connections: [],
  nextConnection: 1,
  openConnections: new Set(),
  openLinks: new Set(),
  unsettled: [],  // deliveries left unsettled on purpose, kept so that they stay referenced
};

function withName(name, factory) {
  return () => {
    const mechanism = factory();
    mechanism.peerName = name;
    return mechanism;
  };
}
const plain = rhea.sasl.server_mechanisms();
plain.enable_plain((user, password) => options.users.has(user) && options.users.get(user) === password);
container.sasl_server_mechanisms.PLAIN = withName('PLAIN', plain.PLAIN);
const anonymous = rhea.sasl.server_mechanisms();
anonymous.enable_anonymous();
container.sasl_server_mechanisms.ANONYMOUS = withName('ANONYMOUS', anonymous.ANONYMOUS);

function connectionRecord(connection) {
  if (connection.peerRecord) return connection.peerRecord;
  // The selective SASL layer picks either the SASL server or the bare AMQP transport.
  const selected = connection.sasl_transport && connection.sasl_transport.selected;
  const sasl = selected && selected.mechanism ? selected : undefined;
  connection.peerRecord = {
    id: state.nextConnection++,
    mechanism: sasl ? sasl.mechanism.peerName : 'none',
    user: sasl && sasl.username !== undefined ? sasl.username : null,
    container_id: connection.remote.open ? connection.remote.open.container_id : null,
  };
  state.connections.push(connection.peerRecord);
  return connection.peerRecord;
}

container.on('connection_open', (context) => {
  connectionRecord(context.connection);
  state.openConnections.add(context.connection);
});
container.on('connection_close', (context) => state.openConnections.delete(context.connection));
container.on('disconnected', (context) => state.openConnections.delete(context.connection));
container.on('connection_error', () => {});
container.on('receiver_error', () => {});
container.on('session_error', () => {});
container.on('error', (error) => console.error(`amqp-peer: ${error}`));

// rhea answers a begin or an attach once the handlers have run, unless its open request is withdrawn.
container.on('session_open', (context) => {
  if (state.unanswered === 'session') context.session.state.open_requests = 0;
});

container.on('receiver_open', (context) => {
  const receiver = context.receiver;
  if (state.unanswered === 'link') {
    // Neither the attach nor the credit that follows it goes out.
    receiver.state.open_requests = 0;
    receiver.state.local_open = false;
    return;
  }
  const attach = receiver.remote.attach;
  const typed = typedAttaches.get(attach);
  let capabilities = null;
  if (typed) {
    const source = typed.value.value[5];  // the attach's source: a described list
    if (source && source.type === 'described' && source.value.value.length > 10) {
      const field = source.value.value[10];  // the source's capabilities
      if (field.type !== 'null') capabilities = field;
    }
  }
  receiver.peerLink = {
    name: attach.name,
    address: attach.target ? attach.target.address : null,
    source_capabilities: capabilities,
    snd_settle_mode: (typed && typed.value.value[3]) || null,
    rcv_settle_mode: (typed && typed.value.value[4]) || null,
    connection: connectionRecord(context.connection).id,
  };
  state.links.push(receiver.peerLink);
  state.openLinks.add(receiver);
  // Answer with the terminus the client asked for, as a broker does: an attach without one would mean
  // that the link is refused.
  receiver.set_source(attach.source || {});
  receiver.set_target(attach.target || {});
});
container.on('receiver_close', (context) => state.openLinks.delete(context.receiver));

const detachError = { condition: 'amqp:link:detach-forced', description: 'detached by the test peer' };

container.on('message', (context) => {
  // The moment of arrival on the system's monotonic clock (CLOCK_MONOTONIC, the clock of
  // std::chrono::steady_clock), so that a benchmark can set it against its own time points.
  const receivedNs = process.hrtime.bigint().toString();
  const { delivery, receiver } = context;
  const properties = context.message.application_properties || {};
  if (state.closeOnSequence !== null && String(properties.sequence) === state.closeOnSequence) {
    context.connection.close({ condition: 'amqp:resource-limit-exceeded', description: 'refused by the test peer' });
    return;
  }
  const raw = rawMessages.get(context.message);
  const record = raw ? describeMessage(raw) : { sections: ['undecodable'] };
  record.address = receiver.peerLink ? receiver.peerLink.address : null;
  record.connection = connectionRecord(context.connection).id;
  record.received_ns = receivedNs;
  state.messages.push(record);
  if (options.print) printMessage(record, state.messages.length);
  switch (state.outcome) {
    case 'accept': delivery.accept(); break;
    case 'reject':
      delivery.reject({ condition: 'amqp:precondition-failed', description: 'rejected by the test peer' });
      break;
    case 'release': delivery.release(); break;
    case 'modified': delivery.modified({ delivery_failed: true }); break;
    case 'detach':
      state.unsettled.push(delivery);
      receiver.close(detachError);
      break;
    default: state.unsettled.push(delivery); break;  // never
  }
});

// ---- Control port ----

const outcomes = new Set(['accept', 'reject', 'release', 'modified', 'never', 'detach']);

function answer(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  response.end(text);
}

function control(request, response) {
  const path = request.url;
  if (request.method === 'GET' && path === '/messages') return answer(response, 200, state.messages);
  if (request.method === 'GET' && path === '/links') return answer(response, 200, state.links);
  if (request.method === 'GET' && path === '/connections') return answer(response, 200, state.connections);
  if (request.method !== 'POST') return answer(response, 404, { error: 'not found' });
  if (path.startsWith('/outcome/') && outcomes.has(path.slice(9))) {
    state.outcome = path.slice(9);
    return answer(response, 200, { outcome: state.outcome });
  }
  if (['/unanswered/session', '/unanswered/link', '/unanswered/none'].includes(path)) {
    state.unanswered = path.slice('/unanswered/'.length);
    return answer(response, 200, { unanswered: state.unanswered });
  }
  if (path.startsWith('/close-on-sequence/')) {
    state.closeOnSequence = path.slice('/close-on-sequence/'.length);
    return answer(response, 200, { close_on_sequence: state.closeOnSequence });
  }
  if (path === '/detach-all') {
    const count = state.openLinks.size;
    for (const link of state.openLinks) link.close(detachError);
    state.openLinks.clear();
    return answer(response, 200, { detached: count });
  }
  if (path === '/close-connections') {
    const count = state.openConnections.size;
    for (const connection of state.openConnections) {
      connection.close({ condition: 'amqp:connection:forced', description: 'closed by the test peer' });
    }
    state.openConnections.clear();
    return answer(response, 200, { closed: count });
  }
  if (path === '/reset') {
    Object.assign(state, {
      outcome: 'accept', messages: [], links: [], connections: [], unsettled: [], closeOnSequence: null,
      unanswered: 'none',
    });
    return answer(response, 200, {});
  }
  return answer(response, 404, { error: 'not found' });
}

// ---- Start-up ----

process.on('uncaughtException', (error) => console.error(`amqp-peer: ${error.stack || error}`));

// autoaccept off: every delivery is settled with the outcome chosen over the control port.
const listenOptions = { host: '127.0.0.1', port: options.port, noDelay: true, autoaccept: false };
if (options.tlsCert) {
  Object.assign(listenOptions, {
    transport: 'tls', cert: fs.readFileSync(options.tlsCert), key: fs.readFileSync(options.tlsKey),
  });
  if (options.tlsCa) {
    Object.assign(listenOptions, { ca: fs.readFileSync(options.tlsCa), requestCert: true, rejectUnauthorized: true });
  }
}
const amqpServer = container.listen(listenOptions);
amqpServer.on('connection', (socket) => socket.setNoDelay(true));
const controlServer = http.createServer(control);
let listening = 0;
function announce() {
  if (++listening < 2) return;
  const amqp = amqpServer.address().port;
  const controlPort = controlServer.address().port;
  process.stdout.write(`amqp-peer listening amqp=${amqp} control=${controlPort}\n`);
}
amqpServer.on('listening', announce);
amqpServer.on('error', (error) => {
  console.error(`amqp-peer: cannot listen: ${error.message}`);
  process.exit(2);
});
controlServer.on('error', (error) => {
  console.error(`amqp-peer: cannot listen: ${error.message}`);
  process.exit(2);
});
controlServer.listen({ host: '127.0.0.1', port: options.controlPort }, announce);
process.on('SIGTERM', () => process.exit(0));

// A test process that dies without stopping the peer must not leave it behind: exit with the parent.
const parent = process.ppid;
setInterval(() => {
  try {
    process.kill(parent, 0);
  } catch (error) {
    process.exit(0);
  }
}, 500).unref();
