#!/usr/bin/env bash
# Starts the local PostgreSQL server of the Debian package and makes the test role and database.
# Prints the URL the tests use, and nothing else, on standard output. Safe to run again.
set -euo pipefail
# The cluster tools talk on standard output ("Removed stale pid file." and the like); all of it
# goes to standard error so that a caller capturing the URL gets only the URL.
exec 3>&1 1>&2
version=$(ls /usr/lib/postgresql | sort -n | tail -1)
if ! pg_lsclusters -h | grep -q online; then
  pg_lsclusters -h | grep -q . || pg_createcluster "$version" main
  read -r cluster_version cluster_name _ < <(pg_lsclusters -h | head -1)
  pg_ctlcluster "$cluster_version" "$cluster_name" start 3>&-  # the server must not hold the URL pipe open
fi
port=$(pg_lsclusters -h | awk '$4 == "online" { print $3; exit }')
as_postgres() { su postgres -c "psql -p $port -v ON_ERROR_STOP=1 -qtAc \"$1\""; }
as_postgres "select 1 from pg_roles where rolname = 'shenbao'" | grep -q 1 ||
  as_postgres "create role shenbao login superuser"
as_postgres "alter role shenbao password 'shenbao'"
as_postgres "select 1 from pg_database where datname = 'shenbao_test'" | grep -q 1 ||
  as_postgres "create database shenbao_test owner shenbao"
url="postgresql://shenbao:shenbao@127.0.0.1:$port/shenbao_test"
psql "$url" -qtAc 'select 1' >/dev/null
echo "$url" >&3
