#!/usr/bin/env bash
# lumivane-fetch against lumivane-release-site, both as built, on the dev build's own
# mapping of the release host, each site on a free port that the fetch is given in
# LUMIVANE_DEV_SITE_PORT: a kitgen release is published, and every fault mode of the site
# gives its exact message and leaves the cache clean.
# usage: tools_test.sh BIN_DIR WORK_DIR
set -uo pipefail
bin="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
"$bin/lumivane-kitgen" --version 2.6.3 --out "$work/release" >/dev/null || { echo "kitgen failed"; exit 1; }

NETWORK="Не удалось получить обновление по HTTPS. Проверьте интернет, прокси, дату Windows и доступ к сайту. Старая версия автоматически не устанавливается."
failures=0
site_pid=""
site_port=""

stop_site() {
  if [[ -n "$site_pid" ]]; then
    kill "$site_pid" 2>/dev/null
    wait "$site_pid" 2>/dev/null
    site_pid=""
  fi
}
trap stop_site EXIT

start_site() {  # start_site LOG FAULT...
  local log="$1"; shift
  local args=()
  for fault in "$@"; do args+=(--fault "$fault"); done
  "$bin/lumivane-release-site" --root "$work/release/site" --port 0 "${args[@]}" >"$log" 2>&1 &
  site_pid=$!
  # However long a busy machine takes to start it: until it says where it listens, or ends.
  for _ in $(seq 1200); do
    site_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [[ -n "$site_port" ]] && return 0
    kill -0 "$site_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "release site did not start:"; cat "$log"
  return 1
}

# check NAME EXPECTED FETCH-ARGS... [-- FAULT...]; EXPECTED is "OK" or the failure message.
check() {
  local name="$1" expected="$2"; shift 2
  local fetch_args=() faults=()
  while (($#)); do
    if [[ "$1" == "--" ]]; then shift; faults=("$@"); break; fi
    fetch_args+=("$1"); shift
  done
  local dir="$work/$name"
  mkdir -p "$dir"
  local cache="$dir/cache"
  if ! start_site "$dir/site.log" "${faults[@]+"${faults[@]}"}"; then
    failures=$((failures + 1)); stop_site; return
  fi
  LUMIVANE_DEV_SITE_PORT=$site_port "$bin/lumivane-fetch" --cache "$cache" "${fetch_args[@]+"${fetch_args[@]}"}" \
    >"$dir/out" 2>"$dir/err"
  local status=$?
  stop_site
  local ok=1
  if [[ "$expected" == OK ]]; then
    local entries
    entries=$(ls -A "$cache" 2>/dev/null)
    [[ $status -eq 0 ]] || ok=0
    [[ $(tail -n 1 "$dir/out") =~ ^OK\ 2\.6\.3\ (.*/2\.6\.3-[0-9]+)$ ]] || ok=0
    [[ $(wc -l <<<"$entries") -eq 1 && "$entries" =~ ^2\.6\.3-[0-9]+$ ]] || ok=0
    cmp -s "$cache/$entries/firmware.bin" "$work/release/kit/firmware.bin" || ok=0
    grep -q '^stage Последняя версия 2.6.3 загружена и проверена$' "$dir/out" || ok=0
    grep -q '^GET /software/esp32-lumivane/version.json 200$' "$dir/site.log" || ok=0
  else
    [[ $status -eq 1 ]] || ok=0
    [[ "$(tail -n 1 "$dir/err")" == "$expected" ]] || ok=0
    # Clean: no staging folder and no release folder.
    [[ -z "$(ls -A "$cache" 2>/dev/null)" ]] || ok=0
  fi
  if ((ok)); then
    echo "ok   $name"
  else
    failures=$((failures + 1))
    echo "FAIL $name (exit $status, expected: $expected)"
    echo "--- stdout"; tail -n 3 "$dir/out"; echo "--- stderr"; cat "$dir/err"
    echo "--- cache"; ls -A "$cache" 2>/dev/null; echo "--- site"; cat "$dir/site.log"
  fi
}

check published OK
check same-version-again OK --minimum-version 2.6.3
check not-found "Запрошенный файл или маршрут API v1 не опубликован." -- status:404:not_found
check file-not-found "Запрошенный файл или маршрут API v1 не опубликован." -- status:404:not_found@firmware.bin
check rate-limited "Слишком много запросов к сайту обновлений. Повторите проверку позже." -- status:429:rate_limited
check server-error "Сервис установщика на сайте недоступен или ещё не подключён. Установка с сайта заблокирована." -- status:500
check redirect "Сервис установщика на сайте недоступен или ещё не подключён. Установка с сайта заблокирована." -- redirect
check gzip "Сервис установщика на сайте недоступен или ещё не подключён. Установка с сайта заблокирована." -- gzip@firmware.bin
check wrong-length "Размер ответа сайта не совпадает с манифестом." -- wrong-length
check long-body "Файл обновления превышает допустимый размер." -- long-body
check short-body "Файл загружен не полностью. Прошивка отменена." -- short-body
check bad-digest "Не совпала SHA-256 файла firmware.bin. Прошивка отменена." -- bad-digest
check pointer-change "На сайте изменился последний релиз во время загрузки. Повторите проверку." -- pointer-change
check rollback "Версия сайта старее уже полученной версии. Автоматический откат заблокирован." --minimum-version 2.6.3 -- rollback
# The fetch gives up after its wait limit of 15 s; the site would stay silent far longer, and
# is stopped once the fetch has ended, so that a busy machine cannot let the rest arrive.
check stall "$NETWORK" -- stall:600

# Without a site at all: on the port that the last site has just given up.
mkdir -p "$work/no-site"
LUMIVANE_DEV_SITE_PORT=$site_port "$bin/lumivane-fetch" --cache "$work/no-site/cache" >/dev/null 2>"$work/no-site/err"
if [[ $? -eq 1 && "$(tail -n 1 "$work/no-site/err")" == "$NETWORK" && ! -e "$work/no-site/cache" ]]; then
  echo "ok   no-site"
else
  failures=$((failures + 1)); echo "FAIL no-site"; cat "$work/no-site/err"
fi

# A port in the environment that is no port: the network failure, its cause in the log line.
for value in 0 65536 x443; do
  mkdir -p "$work/bad-port-$value"
  LUMIVANE_DEV_SITE_PORT=$value "$bin/lumivane-fetch" --cache "$work/bad-port-$value/cache" >/dev/null \
    2>"$work/bad-port-$value/err"
  status=$?
  if [[ $status -eq 1 && "$(tail -n 1 "$work/bad-port-$value/err")" == "$NETWORK" && ! -e "$work/bad-port-$value/cache" &&
        "$(cat "$work/bad-port-$value/err")" == *"LUMIVANE_DEV_SITE_PORT"*"«$value»"* ]]; then
    echo "ok   bad-port-$value"
  else
    failures=$((failures + 1)); echo "FAIL bad-port-$value (exit $status)"; cat "$work/bad-port-$value/err"
  fi
done

exit $((failures > 0))
