/* Host stand-in for /proc directories (recorded, kapi_test.h). */
#ifndef KAPI_LINUX_PROC_FS_H
#define KAPI_LINUX_PROC_FS_H

struct proc_dir_entry;

#ifdef __cplusplus
extern "C" {
#endif
struct proc_dir_entry *proc_mkdir(const char *name,
				  struct proc_dir_entry *parent);
void proc_remove(struct proc_dir_entry *entry);
#ifdef __cplusplus
}
#endif

#endif
