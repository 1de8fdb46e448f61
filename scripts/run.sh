#!/usr/bin/env bash
# Installs the packages, builds the application and the local cloud service, starts the service
# on 127.0.0.1:8080 and then the application pointed at it. Stopping the application stops the
# service. Service data stays in ${TABULON_SERVICE_DATA_DIR:-~/.local/share/tabulon-service}.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTABULON_BUILD_BENCH=OFF
cmake --build build-release --parallel "$(nproc)" --target tabulon tabulon-service

port=${TABULON_SERVICE_PORT:-8080}
data_dir=${TABULON_SERVICE_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/tabulon-service}
mkdir -p "$data_dir"
log="$data_dir/service.log"

build-release/service/tabulon-service --address 127.0.0.1 --port "$port" --data-dir "$data_dir" >>"$log" 2>&1 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
  if curl -fsS "http://127.0.0.1:$port/v1/status/health" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "The local service did not start; see $log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Local service on http://127.0.0.1:$port (log: $log)"
if [ -f "$data_dir/initial-admin.txt" ]; then
  echo "First sign-in: the e-mail address and password are in $data_dir/initial-admin.txt"
fi

app=(build-release/app/tabulon --service-url "http://127.0.0.1:$port")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the application on a virtual display (xvfb-run)."
  xvfb-run -a "${app[@]}"
else
  "${app[@]}"
fi
