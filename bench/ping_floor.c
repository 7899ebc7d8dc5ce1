/* The floor of `db ping`: the least a program can do to prove a database
 * answers (connect, "select 1", disconnect) with libpq. */
#include <libpq-fe.h>
#include <stdio.h>

int main(int argc, char **argv) {
  PGconn *conn = PQconnectdb(argc > 1 ? argv[1] : "");
  if (PQstatus(conn) != CONNECTION_OK) {
    fprintf(stderr, "%s", PQerrorMessage(conn));
    PQfinish(conn);
    return 1;
  }
  PGresult *r = PQexec(conn, "select 1");
  int ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  PQfinish(conn);
  return ok ? 0 : 1;
}
