/* Host build of kbrakset: kapi_fail_next("<function>") makes a formatting
 * call fail once. */
int kapi_take_failure(const char *op);
#define KBRAKSET_INJECTED_FAILURE(op) kapi_take_failure(op)
