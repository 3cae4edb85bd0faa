'use strict';
// A stand-in for the on-board VX gateway, for local runs of qel_kvor (scripts/run uses it for the demo).
//
// It answers every PUT with 200 and an empty body, and prints what arrived: one block per request, a title
// line "#<n> PUT <path> (<bytes> bytes)" followed by the JSON body, indented for reading (a body that is
// not JSON is printed as it came), and a blank line. Other methods get 405. It keeps nothing and checks
// nothing: it only shows what the service sends.
//
// Usage: node gateway_standin.js [--host ADDRESS] [--port N]
//   --host  listen address; 127.0.0.1 by default
//   --port  listen port; 0 (the default) picks a free one
// Once it listens it prints one line: "gateway-standin listening port=<port>".
// It ends on SIGINT or SIGTERM, and by itself when the process that started it has gone.
//
// Only Node.js's own modules are used, so it runs without `npm install`.

const http = require('http');

function parseArguments(argv) {
  const options = { host: '127.0.0.1', port: 0 };
  for (let i = 0; i < argv.length; i++) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--host': options.host = value; i++; break;
      case '--port': options.port = Number(value); i++; break;
      case '--help':
        process.stdout.write('usage: node gateway_standin.js [--host ADDRESS] [--port N]\n');
        process.exit(0);
        break;
      default:
        process.stderr.write(`gateway-standin: unknown argument "${argv[i]}"\n`);
        process.exit(2);
    }
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    process.stderr.write('gateway-standin: --port needs a number from 0 to 65535\n');
    process.exit(2);
  }
  return options;
}

// The body for reading: JSON indented by two spaces, anything else unchanged.
function readable(text) {
  if (text.length === 0) return '(empty body)';
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch (error) {
    return text;
  }
}

const options = parseArguments(process.argv.slice(2));
let received = 0;

function handle(request, response) {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    if (request.method !== 'PUT') {
      response.writeHead(405, { Allow: 'PUT', 'Content-Length': 0 });
      response.end();
      return;
    }
    const body = Buffer.concat(chunks);
    received++;
    process.stdout.write(`#${received} PUT ${request.url} (${body.length} bytes)\n` +
      `${readable(body.toString('utf8'))}\n\n`);
    response.writeHead(200, { 'Content-Length': 0 });
    response.end();
  });
}

const server = http.createServer(handle);
server.on('error', (error) => {
  process.stderr.write(`gateway-standin: cannot listen: ${error.message}\n`);
  process.exit(2);
});
server.listen({ host: options.host, port: options.port }, () => {
  process.stdout.write(`gateway-standin listening port=${server.address().port}\n`);
});

process.on('SIGINT', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));

// A script that dies without stopping the stand-in must not leave it behind: exit with the parent.
const parent = process.ppid;
setInterval(() => {
  try {
    process.kill(parent, 0);
  } catch (error) {
    process.exit(0);
  }
}, 500).unref();
