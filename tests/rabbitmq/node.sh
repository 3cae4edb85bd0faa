#!/usr/bin/env bash
# Runs a private RabbitMQ node with its AMQP 1.0 plugin in the foreground, for the end-to-end tests. It
# listens on 127.0.0.1 only and keeps its data, log, Erlang cookie and port mapper (epmd) to itself, so it
# never meets the system's broker or another test's node. The node's log goes to standard output.
#
# Usage: node.sh DIR AMQP_PORT DIST_PORT EPMD_PORT
#   DIR          everything the node writes; the same DIR and ports again start the node on its old data
#   AMQP_PORT    AMQP (1.0 and 0-9-1) on 127.0.0.1
#   DIST_PORT    Erlang distribution on 127.0.0.1
#   EPMD_PORT    the node's own epmd on 127.0.0.1
#   QEL_RABBITMQ_USER, QEL_RABBITMQ_PASSWORD (environment): the one account, created at the first start
#
# Run as root, the node runs as the user "rabbitmq" that Debian's package creates (and DIR is handed to
# it). The script's process leads a new session and process group (the script sees to it) and becomes the
# node's; the node's epmd runs in that group as the script's child, not as the daemon the node would
# otherwise start and leave behind. Whoever starts the script ends the node, epmd included, by signalling
# the group, whose id is the script's process id. Should the starter go away without doing so, the group
# ends by itself within a second or two.
set -euo pipefail

# A new session, without a fork: the process id stays the one the starter knows.
stat=$(</proc/$$/stat)
read -r _ _ group _ <<<"${stat##*) }"
if ((group != $$)); then
  exec setsid "$0" "$@"
fi

if (($# != 4)); then
  echo "usage: node.sh DIR AMQP_PORT DIST_PORT EPMD_PORT" >&2
  exit 2
fi
dir=$1 amqp_port=$2 dist_port=$3 epmd_port=$4
: "${QEL_RABBITMQ_USER:?}" "${QEL_RABBITMQ_PASSWORD:?}"
server=/usr/lib/rabbitmq/bin/rabbitmq-server
if [[ ! -x $server ]] || ! command -v epmd >/dev/null; then
  echo "node.sh: RabbitMQ is not installed: apt-get install rabbitmq-server (scripts/install-deps)" >&2
  exit 3
fi

mkdir -p "$dir"
echo '[rabbitmq_amqp1_0].' >"$dir/enabled_plugins"
cat >"$dir/rabbitmq.conf" <<CONF
listeners.tcp.default = 127.0.0.1:$amqp_port
default_user = $QEL_RABBITMQ_USER
default_pass = $QEL_RABBITMQ_PASSWORD
loopback_users = none
CONF
if [[ ! -f $dir/.erlang.cookie ]]; then
  head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/.erlang.cookie"
  chmod 400 "$dir/.erlang.cookie"
fi
as_node=()
if (($(id -u) == 0)); then
  chown -R rabbitmq:rabbitmq "$dir"
  as_node=(setpriv --reuid rabbitmq --regid rabbitmq --init-groups)
fi

# The watch on the starter (a test killed at its time-out, say).
starter=$PPID
(
  while kill -0 "$starter" 2>/dev/null; do sleep 1; done
  kill -KILL 0
) &

epmd -port "$epmd_port" -address 127.0.0.1 &
for ((i = 0; ; i++)); do
  epmd -port "$epmd_port" -names >/dev/null 2>&1 && break
  if ((i == 200)); then
    echo "node.sh: epmd does not answer on port $epmd_port" >&2
    exit 4
  fi
  sleep 0.05
done

export HOME=$dir RABBITMQ_NODENAME=qel$amqp_port@localhost RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 \
  RABBITMQ_NODE_PORT=$amqp_port RABBITMQ_DIST_PORT=$dist_port ERL_EPMD_PORT=$epmd_port \
  ERL_EPMD_ADDRESS=127.0.0.1 RABBITMQ_MNESIA_BASE=$dir/mnesia RABBITMQ_LOG_BASE=$dir/log RABBITMQ_LOGS=- \
  RABBITMQ_ENABLED_PLUGINS_FILE=$dir/enabled_plugins RABBITMQ_CONFIG_FILE=$dir/rabbitmq \
  RABBITMQ_PID_FILE=$dir/pid RABBITMQ_ADVANCED_CONFIG_FILE=$dir/advanced.config \
  RABBITMQ_CONF_ENV_FILE=$dir/rabbitmq-env.conf \
  RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
cd "$dir"
exec "${as_node[@]}" "$server"
