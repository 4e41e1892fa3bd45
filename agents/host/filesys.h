// File-system rows "host/filesys.N": one per mounted file system with its size and use,
// created for new mounts, refreshed while mounted and deleted when unmounted.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>

struct OBJECT_T;

// A row's data area, in the order the row stores it.
struct filesys_data {
  int32_t index;
  char description[256];
  int32_t space_total;   // megabytes
  int32_t space_used;    // megabytes
  uint32_t nodes_total;
  uint32_t nodes_used;
  uint32_t percent_used;
};
static_assert(sizeof(filesys_data) == 280);

struct filesys_node {
  OBJECT_T* object;
  char* mount_point;    // the node's key, whole
  uint8_t seen;
  filesys_data cache;   // the values last written
};

// One pass over the mount table. 0, or -1 when the table cannot be opened or a new row
// cannot be created.
int do_filesys();

// Removes the node from the list and deletes its row (file unlinked); without a node every
// node. 0, or -1 when the node is not in the list.
int delete_filesys(filesys_node* node);

// The mount table ("/proc/self/mounts" unless set) and the statvfs call (tests inject).
void filesys_set_mount_table(const char* path);
void filesys_set_statvfs(int (*call)(const char* path, struct statvfs* result));

// True for the file-system types that get no row (process, device and kernel views).
bool filesys_type_skipped(const char* type);

// The size values of a row from a statvfs result (index and description untouched).
void filesys_values(const struct statvfs& fs, filesys_data* data);

// "%s on %s" of mount point and device, each of 100 characters or more cut to 96 and "...".
void filesys_description(const char* mount_point, const char* device, char* out);

// The rows in instance order; count at *n (tests).
filesys_node* const* filesys_nodes(int* n);
