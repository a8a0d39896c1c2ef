#!/usr/bin/env bash
# A fault run of a production line: two stations, each with two simulated
# adapters, copying their unit records to one PostgreSQL server, while the
# server, a station and an adapter fail on purpose. At the end every finished
# unit must be on the server exactly once.
#
# Usage (from the repository root, after building):
#   tools/line_faultrun.sh [BUILD_DIR]          default BUILD_DIR: build
# Environment:
#   RUN_S=720     length of the run in seconds (the faults are placed in it,
#                 see "The faults" below; at least 480)
#   WORK=DIR      working folder (default: a new /tmp/orvex-faultrun.XXXXXX);
#                 logs, databases and the report stay there afterwards
#   SHOTS=1       run each station in its own Xvfb display instead of
#                 offscreen and take pictures of its window after each fault
#                 (WORK/shots/*.png, with ImageMagick's import)
#
# What it sets up:
#   - a throwaway PostgreSQL cluster (initdb in WORK/pg, a private port on
#     127.0.0.1 only; run as the postgres account when started as root),
#     a database "records", `orvex-cli records server-init` run as the owner,
#     the role orvex_station with a password, the printed grants applied, and
#     the password in a mode-600 file named by PGPASSFILE;
#   - a small configuration file and a small HEX image (1 KiB application);
#   - four `orvex-sim` processes (one adapter each, stdin from a FIFO):
#     WORK/sim/A0, A1 for station A and B0, B1 for station B;
#   - two `orvex-station --auto` processes (QT_QPA_PLATFORM=offscreen), each
#     with its own HOME, XDG folders, --records database, station name (line-a,
#     line-b, in its settings file) and ORVEX_EXTRA_PORTS.
#   After each finished unit the script takes that driver off its adapter
#   ("off"), and puts a fresh one on 2.5 s later ("on"), so units keep coming.
#
# The faults (t = seconds since the stations started):
#   t=60..120    the server stopped (pg_ctl stop -m fast), then started again
#   t>=180       station B killed with SIGKILL in the middle of a unit on B0,
#                started again 5 s later
#   t=270..330   the server stopped and started again
#   t>=390       the simulator of A1 killed with SIGKILL in the middle of a
#                unit; once the lane has recorded that unit (FAIL), a new
#                simulator is started on the same path
#   t=RUN_S      no more fresh drivers; the last units finish, the outboxes
#                drain, the stations are ended
#
# What it measures and checks (WORK/report.txt, also printed):
#   - units recorded locally per station (`orvex-cli records --db`) and on the
#     server per station (psql), PASS/FAIL;
#   - every local id on the server once; no server id missing locally; no id
#     twice; no driver programmed twice without being taken off in between;
#     every driver put on finished as one record;
#   - after each server restart: the time from the server answering again to
#     each station's outbox being empty (`orvex-cli records status --json`,
#     "pending" = 0), polled every 0.5 s;
#   - the stations' server state lines (their log) and anything unexpected.
# Exit: 0 when no unit was lost or doubled, 1 when one was (or a driver was
# left without a record), 2 when the setup failed.
set -uo pipefail

BUILD=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "no build folder ${1:-build}" >&2; exit 2; }
CLI=$BUILD/orvex-cli SIM=$BUILD/orvex-sim STATION=$BUILD/orvex-station
for p in "$CLI" "$SIM" "$STATION"; do [ -x "$p" ] || { echo "missing $p: build first" >&2; exit 2; }; done
RUN_S=${RUN_S:-720}
[ "$RUN_S" -ge 480 ] || { echo "RUN_S must be at least 480" >&2; exit 2; }
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$PGBIN/pg_ctl" ] || { echo "PostgreSQL server programs not installed (tools/deps.sh)" >&2; exit 2; }
command -v psql > /dev/null || { echo "psql not installed (tools/deps.sh)" >&2; exit 2; }

W=${WORK:-$(mktemp -d /tmp/orvex-faultrun.XXXXXX)}
mkdir -p "$W"/{pg,sim,A,B}
chmod 755 "$W"
ROOT=0; [ "$(id -u)" -eq 0 ] && ROOT=1
PORT=$((20000 + $$ % 20000))
while (exec 3<> "/dev/tcp/127.0.0.1/$PORT") 2> /dev/null; do PORT=$((PORT + 1)); done
OWNER_URL=postgresql://orvex@127.0.0.1:$PORT/records
URL=postgresql://orvex_station@127.0.0.1:$PORT/records
export PGPASSFILE=$W/pgpass
T0=0   # ms, set when the stations start

now_ms() { date +%s%3N; }
t_s() { echo $(( ($(now_ms) - T0) / 1000 )); }
log() { printf '%s t=%s %s\n' "$(date -u +%H:%M:%S.%3N)" "$( [ "$T0" -gt 0 ] && t_s || echo -)" "$*" | tee -a "$W/run.log" >&2; }
odd() { log "ODD: $*"; echo "$*" >> "$W/odd.txt"; }
die() { log "SETUP FAILED: $*"; exit 2; }

pgrun() {
  if [ $ROOT -eq 1 ]; then runuser -u postgres -- "$PGBIN/$1" "${@:2}"; else "$PGBIN/$1" "${@:2}"; fi
}
pg_start() { pgrun pg_ctl -D "$W/pg/data" -o "-p $PORT -k $W/pg -h 127.0.0.1 -c fsync=off" -l "$W/pg/log" -w start > /dev/null; }
pg_stop() { pgrun pg_ctl -D "$W/pg/data" -m fast -w stop > /dev/null; }
owner_sql() { psql -X -q -At -h 127.0.0.1 -p "$PORT" -U orvex -v ON_ERROR_STOP=1 "$@"; }

declare -A SIMPID SIMFD SIMGEN STPID DRIVERS SEEN ONDUE LASTON KNOWN XDISPLAY XPID
ADAPTERS=(A0 A1 B0 B1)

cleanup() {
  for s in A B; do [ -n "${STPID[$s]:-}" ] && kill "${STPID[$s]}" 2> /dev/null; done
  for k in "${ADAPTERS[@]}"; do [ -n "${SIMPID[$k]:-}" ] && kill "${SIMPID[$k]}" 2> /dev/null; done
  [ -n "${DRAINPIDS:-}" ] && kill $DRAINPIDS 2> /dev/null
  for s in A B; do [ -n "${XPID[$s]:-}" ] && kill "${XPID[$s]}" 2> /dev/null; done
  [ -f "$W/pg/data/postmaster.pid" ] && pg_stop
  rm -rf "$W/pg/data"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# --- the server -------------------------------------------------------------
[ $ROOT -eq 1 ] && chown postgres:postgres "$W/pg"
pgrun initdb -D "$W/pg/data" -U orvex --auth=trust -E UTF8 --no-sync > "$W/pg/initdb.log" 2>&1 || die "initdb: $(tail -3 "$W/pg/initdb.log")"
# The stations' role must give its password; the owner is trusted on loopback.
{ echo "host all orvex_station 127.0.0.1/32 scram-sha-256"; cat "$W/pg/data/pg_hba.conf"; } > "$W/pg/hba.new"
cat "$W/pg/hba.new" > "$W/pg/data/pg_hba.conf"
pg_start || die "pg_ctl start: $(tail -3 "$W/pg/log")"
owner_sql -d postgres -c "CREATE DATABASE records" || die "CREATE DATABASE"
"$CLI" records server-init --server "$OWNER_URL" > "$W/grants.sql" 2> "$W/server-init.err" || die "server-init: $(cat "$W/server-init.err")"
grep -q '^GRANT' "$W/grants.sql" || die "server-init printed no grants: $(cat "$W/grants.sql")"
PASSWORD=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
owner_sql -d records -c "CREATE ROLE orvex_station LOGIN PASSWORD '$PASSWORD'" || die "CREATE ROLE"
owner_sql -d records -f "$W/grants.sql" || die "grants"
( umask 077; echo "127.0.0.1:$PORT:records:orvex_station:$PASSWORD" > "$PGPASSFILE" )
"$CLI" records status --server "$URL" --db "$W/A/records.sqlite" --json > "$W/status0.json" 2>&1 \
  || die "records status before the run: $(cat "$W/status0.json")"
log "server on 127.0.0.1:$PORT ready: $(cat "$W/status0.json")"

# --- the job ------------------------------------------------------------------
cat > "$W/line.json" << 'EOF'
{
  "format": "orvex-driver-config",
  "version": 1,
  "operating_mode": "multiple",
  "default_level": [10, 20, 30],
  "address": [1, 100, 200],
  "output_current_mA": [700, 1050, 1400],
  "otp_celsius": 85
}
EOF
hexline() {   # type address(16 bit) data-bytes(hex, no spaces)
  local type=$1 addr=$2 data=$3 n=$(( ${#3} / 2 )) sum i
  sum=$(( n + (addr >> 8) + (addr & 255) + type ))
  for ((i = 0; i < ${#data}; i += 2)); do sum=$(( sum + 16#${data:i:2} )); done
  printf ':%02X%04X%02X%s%02X\n' "$n" "$addr" "$type" "$data" $(( (256 - (sum & 255)) & 255 ))
}
{
  hexline 4 0 0800
  for ((a = 0; a < 1024; a += 16)); do
    d=""; for ((i = 0; i < 16; i++)); do d+=$(printf '%02X' $(( (a * 7 + i * 13 + 5) & 255 ))); done
    hexline 0 $(( 0x4000 + a )) "$d"
  done
  echo ":00000001FF"
} > "$W/line.hex"
"$CLI" hexinfo "$W/line.hex" > "$W/hexinfo.txt" 2>&1 || die "hexinfo: $(cat "$W/hexinfo.txt")"

# --- adapters ------------------------------------------------------------------
send() {   # adapter command
  [ -n "${SIMFD[$1]:-}" ] && echo "$2 0" >&"${SIMFD[$1]}"
}
start_sim() {   # adapter
  local k=$1 fifo fd
  SIMGEN[$k]=$(( ${SIMGEN[$k]:-0} + 1 ))
  fifo=$W/sim/$k.in.${SIMGEN[$k]}
  mkfifo "$fifo"
  exec {fd}<> "$fifo"
  SIMFD[$k]=$fd
  "$SIM" --link "$W/sim/$k" < "$fifo" >> "$W/sim/$k.out" 2>> "$W/sim/$k.err" &
  SIMPID[$k]=$!
  for _ in $(seq 50); do [ -e "$W/sim/$k" ] && grep -q "$W/sim/$k" "$W/sim/$k.out" 2> /dev/null && break; sleep 0.1; done
  DRIVERS[$k]=$(( ${DRIVERS[$k]:-0} + 1 ))   # it starts with a driver on
  SEEN[$k]=0 ONDUE[$k]=0 LASTON[$k]=$(now_ms)
  log "simulator $k started (pid ${SIMPID[$k]}, generation ${SIMGEN[$k]})"
}
for k in "${ADAPTERS[@]}"; do start_sim "$k"; done

# --- stations -------------------------------------------------------------------
start_station() {   # A or B
  local s=$1 d=$W/$1 host
  host=line-$(echo "$1" | tr AB ab)
  mkdir -p "$d"/{home,config,data,runtime}
  chmod 700 "$d/runtime"
  local -a run=("$STATION" --config "$W/line.json" --hex "$W/line.hex" --records "$d/records.sqlite" --server "$URL" --auto)
  # The station's name, as a technician sets it in the window.
  mkdir -p "$d/config/orvex"
  printf '[General]\nstation%%20name=%s\n' "$host" > "$d/config/orvex/orvex-station.ini"
  local -a display=(QT_QPA_PLATFORM=offscreen)
  [ -n "${XDISPLAY[$s]:-}" ] && display=(QT_QPA_PLATFORM=xcb DISPLAY="${XDISPLAY[$s]}")
  env HOME="$d/home" XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_RUNTIME_DIR="$d/runtime" \
    "${display[@]}" ORVEX_EXTRA_PORTS="$W/sim/${s}0:$W/sim/${s}1" \
    QT_MESSAGE_PATTERN='%{time yyyy-MM-dd HH:mm:ss.zzz} %{type} %{message}' \
    "${run[@]}" >> "$d/station.log" 2>&1 &
  STPID[$s]=$!
  log "station $s started (pid ${STPID[$s]}, station name $host)"
}

# Pictures of the stations' windows (SHOTS=1 only).
if [ "${SHOTS:-0}" = 1 ]; then
  command -v Xvfb > /dev/null && command -v import > /dev/null || die "SHOTS=1 needs Xvfb and ImageMagick (tools/deps.sh)"
  mkdir -p "$W/shots"
  n=$((90 + $$ % 100))
  for s in A B; do
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp > "$W/$s.xvfb.log" 2>&1 &
    XPID[$s]=$! XDISPLAY[$s]=":$n"
    n=$((n + 1))
  done
  sleep 1
fi
shot() {   # label
  [ "${SHOTS:-0}" = 1 ] || return 0
  local s
  for s in A B; do
    import -display "${XDISPLAY[$s]}" -window root "$W/shots/$1-$s.png" 2> /dev/null || odd "no picture $1-$s"
  done
}

# New records of one station: "id,finished,port,result,duration" lines not seen before.
new_records() {
  local s=$1 line id
  "$CLI" records --db "$W/$s/records.sqlite" 2> /dev/null | tail -n +2 | cut -d, -f1,2,5,11,14 | while IFS= read -r line; do
    id=${line%%,*}
    [ -z "${KNOWN[$id]:-}" ] && echo "$line"
  done
}
DURSUM=0 DURN=0
poll_records() {   # looks at both stations' records; returns after handling the new ones
  local s line id fin port result dur k
  for s in A B; do
    [ -f "$W/$s/records.sqlite" ] || continue
    while IFS=, read -r id fin port result dur; do
      KNOWN[$id]=1
      k=$(basename "$port")
      echo "$id,$s,$k,$fin,$result,$dur" >> "$W/seen.csv"
      SEEN[$k]=$(( ${SEEN[$k]:-0} + 1 ))
      if [ "$result" = PASS ]; then log "unit PASS on $k ($s) in ${dur} ms, id $id"; else log "unit $result on $k ($s), id $id"; fi
      [ "$result" = PASS ] && { DURSUM=$((DURSUM + dur)); DURN=$((DURN + 1)); }
      if [ "${SEEN[$k]}" -gt 1 ]; then
        odd "a driver on $k was recorded ${SEEN[$k]} times without being taken off in between (id $id)"
        echo "$k $id" >> "$W/reprogrammed.txt"
      fi
      if [ "${FEEDING:-1}" -eq 1 ] && [ "${SIMDEAD:-}" != "$k" ]; then
        send "$k" off
        ONDUE[$k]=$(( $(now_ms) + 2500 ))
      fi
    done < <(new_records "$s")
  done
  for k in "${ADAPTERS[@]}"; do
    if [ "${ONDUE[$k]:-0}" -gt 0 ] && [ "$(now_ms)" -ge "${ONDUE[$k]}" ]; then
      send "$k" on
      ONDUE[$k]=0 SEEN[$k]=0 LASTON[$k]=$(now_ms)
      DRIVERS[$k]=$(( DRIVERS[$k] + 1 ))
    fi
  done
}

pending_of() {   # station -> "pending state" as records status sees it
  "$CLI" records status --server "$URL" --db "$W/$1/records.sqlite" --json 2> /dev/null \
    | sed -n 's/.*"pending":\(-\{0,1\}[0-9]*\).*"state":"\([a-z ]*\)".*/\1 \2/p; s/.*"state":"\([a-z ]*\)".*"pending":\(-\{0,1\}[0-9]*\).*/\2 \1/p' | head -1
}
# In the background: from the server's start (ms) to each station's outbox being empty.
drain_watch() {   # label up_ms
  local label=$1 up=$2 s p left=(A B) still now
  declare -A peak=([A]=0 [B]=0)
  while [ ${#left[@]} -gt 0 ]; do
    now=$(now_ms)
    still=()
    for s in "${left[@]}"; do
      p=$(pending_of "$s"); p=${p%% *}
      [ -n "$p" ] && [ "$p" -gt "${peak[$s]}" ] && peak[$s]=$p
      if [ "$p" = 0 ]; then
        echo "$label station $s: outbox empty $(( now - up )) ms after the server came back (most waiting seen: ${peak[$s]})" >> "$W/drain.txt"
      else
        still+=("$s")
      fi
    done
    left=("${still[@]}")
    if [ $(( now - up )) -gt 180000 ]; then
      for s in "${left[@]}"; do echo "$label station $s: outbox NOT empty after 180 s (pending $(pending_of "$s"))" >> "$W/drain.txt"; done
      break
    fi
    sleep 0.5
  done
}
DRAINPIDS=""
pending_before() { local s; for s in A B; do echo -n "$s=$(pending_of "$s" | cut -d' ' -f1) "; done; }

sleep_polling() {   # seconds: waits while keeping units coming
  local until=$(( $(now_ms) + $1 * 1000 ))
  while [ "$(now_ms)" -lt "$until" ]; do poll_records; sleep 0.5; done
}
wait_until_t() { while [ "$(t_s)" -lt "$1" ]; do poll_records; sleep 0.5; done; }

server_outage() {   # label
  log "$1: stopping the server (waiting before: $(pending_before))"
  pg_stop || odd "$1: pg_ctl stop failed"
  sleep_polling 30
  shot "${1// /}-down"
  sleep_polling 30
  log "$1: starting the server (waiting now: $(pending_before))"
  pg_start || { odd "$1: pg_ctl start failed: $(tail -3 "$W/pg/log")"; return; }
  local up; up=$(now_ms)
  echo "$1 server back at $(date -u -d @$((up / 1000)) +%H:%M:%S)" >> "$W/drain.txt"
  drain_watch "$1" "$up" &
  DRAINPIDS+=" $!"
}

# Waits until adapter k is in the middle of a unit: a fresh driver went on, no
# record yet, and about half a unit's time has gone by since it was taken.
mid_unit() {
  local k=$1 avg half
  while :; do
    poll_records
    avg=$(( DURN > 0 ? DURSUM / DURN : 4000 ))
    half=$(( 500 + avg / 2 ))
    if [ "${ONDUE[$k]}" -eq 0 ] && [ "${SEEN[$k]}" -eq 0 ] && [ $(( $(now_ms) - LASTON[$k] )) -ge "$half" ] \
       && [ $(( $(now_ms) - LASTON[$k] )) -lt $(( half + 400 )) ]; then
      return 0
    fi
    sleep 0.1
  done
}

# --- the run -----------------------------------------------------------------------
T0=$(now_ms)
start_station A
start_station B
: > "$W/seen.csv"

wait_until_t 60
server_outage "restart 1"

wait_until_t 180
mid_unit B0
log "killing station B (SIGKILL) in the middle of a unit on B0 (driver on $(( $(now_ms) - LASTON[B0] )) ms ago)"
kill -KILL "${STPID[B]}"
wait "${STPID[B]}" 2> /dev/null
sleep_polling 5
start_station B
sleep_polling 15
shot station-B-restarted

wait_until_t 270
server_outage "restart 2"

wait_until_t 390
mid_unit A1
log "killing the simulator of A1 (SIGKILL) in the middle of a unit (driver on $(( $(now_ms) - LASTON[A1] )) ms ago)"
SIMDEAD=A1
before=${SEEN[A1]}
kill -KILL "${SIMPID[A1]}"
wait "${SIMPID[A1]}" 2> /dev/null
fd=${SIMFD[A1]}
exec {fd}>&-
SIMFD[A1]=""
lost_deadline=$(( $(now_ms) + 30000 ))
while [ "${SEEN[A1]}" -eq "$before" ] && [ "$(now_ms)" -lt $lost_deadline ]; do poll_records; sleep 0.5; done
if [ "${SEEN[A1]}" -eq "$before" ]; then
  odd "A1: no record of the unit in progress 30 s after its simulator died"
else
  log "A1: the unit in progress was recorded: $(tail -1 "$W/seen.csv")"
fi
shot sim-A1-killed
SIMDEAD=""
start_sim A1
sleep_polling 15
shot sim-A1-new

wait_until_t "$RUN_S"
log "end of the run: no more fresh drivers"
FEEDING=0
# The last units finish (each driver on gets its record), at most 90 s.
end_deadline=$(( $(now_ms) + 90000 ))
while [ "$(now_ms)" -lt $end_deadline ]; do
  poll_records
  busy=0
  for k in "${ADAPTERS[@]}"; do [ "${SEEN[$k]}" -eq 0 ] && [ "${ONDUE[$k]}" -eq 0 ] && busy=1; done
  [ $busy -eq 0 ] && break
  sleep 0.5
done
# Outboxes empty (the copier looks every 5 s), at most 60 s.
for _ in $(seq 120); do
  [ "$(pending_of A | cut -d' ' -f1)" = 0 ] && [ "$(pending_of B | cut -d' ' -f1)" = 0 ] && break
  sleep 0.5
done
for pid in $DRAINPIDS; do wait "$pid" 2> /dev/null; done
DRAINPIDS=""
shot end
for s in A B; do
  kill -0 "${STPID[$s]}" 2> /dev/null || odd "station $s was not running at the end"
  kill "${STPID[$s]}" 2> /dev/null
  wait "${STPID[$s]}" 2> /dev/null
  STPID[$s]=""
done

# --- the figures ------------------------------------------------------------------------
R=$W/report.txt
: > "$R"
say() { echo "$*" | tee -a "$R"; }
for s in A B; do "$CLI" records --db "$W/$s/records.sqlite" 2> /dev/null | tail -n +2 | cut -d, -f1,3,5,11 > "$W/$s/local.csv"; done
owner_sql -d records -F, -c "SELECT id, station, port, result FROM units ORDER BY finished_utc" > "$W/server.csv" \
  || odd "the server's units could not be read"
cut -d, -f1 "$W/A/local.csv" "$W/B/local.csv" | sort > "$W/local.ids"
cut -d, -f1 "$W/server.csv" | sort > "$W/server.ids"
dup_local=$(uniq -d "$W/local.ids" | wc -l)
dup_server=$(uniq -d "$W/server.ids" | wc -l)
lost=$(comm -23 <(sort -u "$W/local.ids") <(sort -u "$W/server.ids") | wc -l)
extra=$(comm -13 <(sort -u "$W/local.ids") <(sort -u "$W/server.ids") | wc -l)
reprogrammed=$( [ -f "$W/reprogrammed.txt" ] && wc -l < "$W/reprogrammed.txt" || echo 0)
say "Line fault run, $(date -u +%Y-%m-%d), $RUN_S s, work folder $W"
say "station  local(PASS/FAIL)  server(PASS/FAIL)"
for s in A B; do
  lp=$(grep -c ',PASS$' "$W/$s/local.csv"); lf=$(grep -c ',FAIL$' "$W/$s/local.csv")
  sp=$(grep "$W/sim/${s}[01]," "$W/server.csv" | grep -c ',PASS$'); sf=$(grep "$W/sim/${s}[01]," "$W/server.csv" | grep -c ',FAIL$')
  say "$s        $((lp + lf)) ($lp/$lf)        $((sp + sf)) ($sp/$sf)"
done
say "server rows: $(wc -l < "$W/server.ids"); station names on the server: $(cut -d, -f2 "$W/server.csv" | sort | uniq -c | tr -s ' ' | tr '\n' ';')"
say "ids twice: locally $dup_local, on the server $dup_server; lost (local, not on the server): $lost; on the server only: $extra"
unrecorded=0
for k in "${ADAPTERS[@]}"; do
  n=$(grep -c ",$k," "$W/seen.csv")
  say "adapter $k: drivers put on ${DRIVERS[$k]}, records $n"
  [ "$n" -lt "${DRIVERS[$k]}" ] && unrecorded=$((unrecorded + DRIVERS[$k] - n))
done
say "drivers recorded more than once (no removal between): $reprogrammed; drivers left without a record: $unrecorded"
say "outbox drain after the server restarts:"
[ -f "$W/drain.txt" ] && sed 's/^/  /' "$W/drain.txt" | tee -a "$R"
say "FAIL records:"
grep -h ',FAIL' "$W/seen.csv" | sed 's/^/  /' | tee -a "$R"
owner_sql -d records -F' | ' -c "SELECT station, port, failed_step, failed_outcome, duration_ms FROM units WHERE result = 'FAIL'" \
  | sed 's/^/  on the server: /' | tee -a "$R"
say "server states seen by the stations (changes of state only, from their log):"
for s in A B; do
  grep -h 'Records server' "$W/$s/station.log" \
    | sed -E 's/[,;] [0-9]+ record\(s\) waiting.*//; s/(unreachable since [0-9: -]+ UTC: .{0,60}).*/\1.../' \
    | awk -v s="$s" '{ t=$1" "$2; $1=$2=$3=""; if ($0 != last) print "  " s " " t $0; last=$0 }' | tee -a "$R"
done
other=$(grep -hv 'Records server' "$W/A/station.log" "$W/B/station.log" | sort | uniq -c | sort -rn | head -15)
[ -n "$other" ] && { say "other station messages (count):"; echo "$other" | sed 's/^/  /' | tee -a "$R"; }
[ -f "$W/odd.txt" ] && { say "odd:"; sed 's/^/  /' "$W/odd.txt" | tee -a "$R"; }
if [ "$lost" -gt 0 ] || [ "$dup_local" -gt 0 ] || [ "$dup_server" -gt 0 ] || [ "$extra" -gt 0 ] \
   || [ "$reprogrammed" -gt 0 ] || [ "$unrecorded" -gt 0 ]; then
  say "RESULT: FAILED (units lost, doubled or unrecorded)"
  exit 1
fi
say "RESULT: every finished unit is on the server exactly once"
exit 0
