/*
 * Host stand-in for module parameters: each is registered by name at
 * program start, so tests find its variable and permission
 * (kapi_module_param_*); the variable itself is the module's global.
 */
#ifndef KAPI_LINUX_MODULEPARAM_H
#define KAPI_LINUX_MODULEPARAM_H

#ifdef __cplusplus
extern "C" {
#endif
void kapi_module_param_register(const char *name, void *addr,
				const char *type, unsigned int perm);
#ifdef __cplusplus
}
#endif

#define module_param_named(name, var, type, perm)			\
	static void __attribute__((constructor))			\
	kapi_param_##name(void)						\
	{								\
		kapi_module_param_register(#name, &(var), #type, perm);	\
	}
#define module_param(var, type, perm) module_param_named(var, var, type, perm)
#define MODULE_PARM_DESC(var, desc)

#endif
