#!/usr/bin/env bash
# GET /livez requests per second over keep-alive connections, measured with wrk against the service
# binary started with a minimal configuration on a free loopback port.
#   bench/http_livez_bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/qel_kvor.yml" <<YAML
logging:
  stdout_level: error
vx:
  host: 127.0.0.1
  port: 9
features:
  vx_client_disabled: true
amqp:
  url: amqp://127.0.0.1:1
service_endpoint:
  address: 127.0.0.1
  port: $port
YAML
ZANT_RSU_NR=1234 ZANT_RSU_TSB_TYPE=KVOR "$build/qel_kvor" -config "$work/qel_kvor.yml" &
pid=$!
for _ in $(seq 100); do
  bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && break
  sleep 0.05
done
wrk -t 2 -c 8 -d 5s "http://127.0.0.1:$port/livez"
