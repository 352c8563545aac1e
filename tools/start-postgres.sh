#!/usr/bin/env bash
# Starts the local PostgreSQL server of the Debian package and makes the test role and database.
# Prints the URL the tests use. Safe to run again.
set -euo pipefail
version=$(ls /usr/lib/postgresql | sort -n | tail -1)
if ! pg_lsclusters -h | grep -q online; then
  pg_lsclusters -h | grep -q . || pg_createcluster "$version" main >/dev/null
  pg_ctlcluster "$version" main start
fi
as_postgres() { su postgres -c "$1" >/dev/null; }
as_postgres "psql -tAc \"select 1 from pg_roles where rolname='shenbao'\" | grep -q 1 || psql -c \"create role shenbao login superuser password 'shenbao'\""
as_postgres "psql -tAc \"select 1 from pg_database where datname='shenbao_test'\" | grep -q 1 || createdb -O shenbao shenbao_test"
echo "postgresql://shenbao:shenbao@127.0.0.1:5432/shenbao_test"
