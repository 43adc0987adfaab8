#!/usr/bin/env bash
# A throw-away PostgreSQL server for the records tests, in a temporary folder,
# run by an unprivileged user, on its own port and socket folder:
#   tools/records-db.sh run COMMAND [ARG...]   starts it, runs COMMAND with
#       TAV_TEST_PG_DIR, TAV_TEST_PG_PORT, TAV_TEST_PG_BIN and TAV_TEST_PG_CTL
#       (this script) in the environment, and stops it and removes it whatever
#       COMMAND did; exits with COMMAND's status
#   tools/records-db.sh stop|start DIR          stops or starts that server
# The superuser is "tav" with the password "tav-test" (local tests only);
# TCP on 127.0.0.1 asks for the password, the socket does not.
set -euo pipefail

PG_BIN=${TAV_TEST_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
if [ -z "$PG_BIN" ] || [ ! -x "$PG_BIN/initdb" ]; then
    echo "records-db.sh: no PostgreSQL server programs (Debian: apt-get install postgresql)" >&2
    exit 1
fi

# The user the server runs as: never root.
as_owner() {
    local dir=$1
    shift
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "$(stat -c %U "$dir")" -- "$@"
    else
        "$@"
    fi
}

ctl() {
    local action=$1 dir=$2
    case "$action" in
        start) as_owner "$dir" "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start >/dev/null ;;
        stop) as_owner "$dir" "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null ;;
        *) echo "records-db.sh: start or stop" >&2; exit 64 ;;
    esac
}

run() {
    local dir port status
    dir=$(mktemp -d /tmp/tav-pg.XXXXXX)
    chmod 755 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$dir"; fi
    # A free port: the first that nothing listens on.
    port=$((20000 + RANDOM % 20000))
    while (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; do port=$((port + 1)); done
    cleanup() {
        ctl stop "$dir" 2>/dev/null || true
        rm -rf "$dir"
    }
    trap cleanup EXIT INT TERM
    printf 'tav-test\n' > "$dir/pw"
    if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$dir/pw"; fi
    as_owner "$dir" "$PG_BIN/initdb" -D "$dir/data" -U tav --pwfile="$dir/pw" -A scram-sha-256 \
        --auth-local=trust -E UTF8 --locale=C.UTF-8 >/dev/null
    cat >> "$dir/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
fsync = off
max_connections = 300
CONF
    ctl start "$dir"
    status=0
    TAV_TEST_PG_DIR=$dir TAV_TEST_PG_PORT=$port TAV_TEST_PG_BIN=$PG_BIN TAV_TEST_PG_CTL="$0" "$@" || status=$?
    exit "$status"
}

case "${1:-}" in
    run) shift; run "$@" ;;
    start|stop) ctl "$1" "$2" ;;
    *) echo "usage: records-db.sh run COMMAND... | start DIR | stop DIR" >&2; exit 64 ;;
esac
