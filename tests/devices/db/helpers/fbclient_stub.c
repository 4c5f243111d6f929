/* A client library that exports every entry point the loader resolves but
   isc_dsql_describe_bind: the loader must refuse it whole. */
int isc_start_transaction(void) { return 1; }
/* Each export takes no arguments and returns a fixed int, so what this library offers a loader is
   only its set of exported names, which lacks isc_dsql_describe_bind. */
int isc_dsql_allocate_statement(void) { return 1; }
int isc_attach_database(void) { return 1; }
int isc_detach_database(void) { return 1; }
int isc_dsql_free_statement(void) { return 1; }
/* isc_sqlcode returns -1 while the other status-style entry points return 1; nothing in this file
   reads any of these values. */
int isc_sqlcode(void) { return -1; }
int isc_dsql_prepare(void) { return 1; }
int isc_dsql_describe(void) { return 1; }
int isc_dsql_execute(void) { return 1; }
int isc_dsql_execute2(void) { return 1; }
int isc_dsql_execute_immediate(void) { return 1; }
int isc_dsql_sql_info(void) { return 1; }
int fb_interpret(void) { return 0; }
int isc_dsql_fetch(void) { return 1; }
int isc_commit_transaction(void) { return 1; }
int isc_rollback_transaction(void) { return 1; }
int isc_vax_integer(void) { return 0; }
int isc_decode_sql_date(void) { return 0; }
int isc_decode_sql_time(void) { return 0; }
int isc_decode_timestamp(void) { return 0; }
int isc_drop_database(void) { return 1; }
int fb_shutdown(void) { return 0; }
int fb_cancel_operation(void) { return 1; }
