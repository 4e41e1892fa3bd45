// File-system rows: a mark-and-sweep pass over the mount table, each row refreshed from
// statvfs and written only when its values changed.
#include "agents/host/filesys.h"

#include <mntent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "agents/host/host.h"
#include "agentlib/agent/runtime.h"

namespace {

// Types that get no row: the platform's process, descriptor, device and memory file
// systems, and Linux's kernel views and memory-backed ones (tmpfs is what memfs was).
constexpr std::string_view skipped_types[] = {
    "proc",     "fdfs",       "specfs",    "memfs",     "processorfs",
    "sysfs",    "devtmpfs",   "devpts",    "tmpfs",     "ramfs",
    "cgroup",   "cgroup2",    "cpuset",    "securityfs", "debugfs",
    "tracefs",  "pstore",     "bpf",       "mqueue",    "hugetlbfs",
    "configfs", "fusectl",    "nsfs",      "autofs",    "binfmt_misc",
    "efivarfs", "rpc_pipefs", "selinuxfs", "nfsd",
};

// Attributes are bound by offset, so their order may differ from the struct's: the percentage
// comes last in the data area but fifth here.
constexpr host_attribute filesys_attributes[] = {
    {.name = "tvkHoFileSysIndex", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(filesys_data, index)},
    {.name = "tvkHoFileSysDesc", .size = 256, .type = STRING, .access = RD,
     .offset = offsetof(filesys_data, description)},
    {.name = "tvkHoFileSysSpaceTotal", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(filesys_data, space_total)},
    {.name = "tvkHoFileSysSpaceUsed", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(filesys_data, space_used)},
    {.name = "tvkHoFileSysPercentSpaceUsed", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(filesys_data, percent_used)},
    {.name = "tvkHoFileSysAllocUnitsTotal", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(filesys_data, nodes_total)},
    {.name = "tvkHoFileSysAllocUnitsUsed", .size = 4, .type = UNSIGNED, .access = RD,
     .offset = offsetof(filesys_data, nodes_used)},
};

constexpr double megabyte = 1048576.0;
constexpr std::size_t cut_at = 100;  // names this long or longer are cut in the description
constexpr std::size_t cut_keep = 96;

std::string mount_table = "/proc/self/mounts";
int (*statvfs_call)(const char*, struct statvfs*) = ::statvfs;

// Owns the nodes, and each node owns its mount_point copy. lowest_free_instance and the insertion
// in create_node both rely on the ascending order.
std::vector<filesys_node*> nodes;  // ascending instance number
// Feeds the index attribute and only rises, whereas instance numbers are reused: after rows 0 to
// 3, unmounting number 2 and mounting something else gives filesys.2 with index 4.
int32_t row_counter = 0;

int instance_of(const filesys_node* node) { return node->object->TableIndex[0]; }

// Compares each node's instance with its place in the list: with 0, 1 and 3 in use the loop stops
// at the third node and returns 2. Without a gap it returns the node count.
int lowest_free_instance() {
  int n = 0;
  for (filesys_node* node : nodes) {  // ascending, so the first gap is the lowest
    if (instance_of(node) != n) break;
    ++n;
  }
  return n;
}

filesys_node* find_node(const char* mount_point) {
  for (filesys_node* node : nodes)
    if (std::strcmp(node->mount_point, mount_point) == 0) return node;
  return nullptr;
}

void free_node(filesys_node* node) {
  std::free(node->mount_point);
  std::free(node);
}

filesys_node* create_node(const char* mount_point) {
  auto* node = static_cast<filesys_node*>(std::calloc(1, sizeof(filesys_node)));
  if (node == nullptr) return nullptr;
  // getmntent reuses its buffer, so the key has to be copied.
  node->mount_point = strdup(mount_point);
  int instance = lowest_free_instance();
  char file[OBJECT_NAME_SIZE];
  std::snprintf(file, sizeof file, "%s.%d", "filesys", instance);
  if (node->mount_point != nullptr)
    node->object = host_create_object(file, 1, sizeof(filesys_data), filesys_attributes);
  // Also reached when the copy failed: calloc left object NULL, and freeing a NULL mount_point
  // does nothing.
  if (node->object == nullptr) {
    free_node(node);
    return nullptr;
  }
  auto at = nodes.begin();
  while (at != nodes.end() && instance_of(*at) < instance) ++at;
  nodes.insert(at, node);

  auto* data = reinterpret_cast<filesys_data*>(object_data(node->object));
  data->index = row_counter++;
  // refresh starts from the cache, so the index must be in it before the first refresh.
  std::memcpy(&node->cache, data, sizeof node->cache);
  log_data(node->object);
  return node;
}

int refresh(filesys_node* node, const char* device) {
  struct statvfs fs{};
  // On failure the row keeps its last values. do_filesys only logs this, and the row is not swept
  // because the node was marked as seen beforehand.
  if (statvfs_call(node->mount_point, &fs) != 0) return -1;
  auto* data = reinterpret_cast<filesys_data*>(object_data(node->object));
  filesys_data fresh = node->cache;
  filesys_values(fs, &fresh);
  // Clears the tail of a longer earlier text, so the stored bytes depend on the current text
  // alone.
  std::memset(fresh.description, 0, sizeof fresh.description);
  filesys_description(node->mount_point, device, fresh.description);
  if (std::memcmp(&fresh, &node->cache, sizeof fresh) != 0) {
    node->cache = fresh;
    std::memcpy(data, &fresh, sizeof fresh);
    log_data(node->object);
  }
  return 0;
}

// The part of a name shown in the description.
void append_shown(std::string& out, const char* name) {
  std::size_t n = std::strlen(name);
  if (n >= cut_at) {
    out.append(name, cut_keep);
    out.append("...");
  } else {
    out.append(name, n);
  }
}

}  // namespace

bool filesys_type_skipped(const char* type) {
  for (std::string_view skipped : skipped_types)
    if (skipped == type) return true;
  return false;
}

// Free space is f_bavail, so blocks reserved for the superuser count as used. With 4096-byte
// fragments, 262144 blocks and 65536 available, the total is 1024 MB, the use 1024 - 256 = 768 MB
// and the percentage 75 + 1 = 76.
void filesys_values(const struct statvfs& fs, filesys_data* data) {
  double fragment = fs.f_frsize != 0 ? static_cast<double>(fs.f_frsize) : 512.0;
  double blocks = static_cast<double>(fs.f_blocks);
  double available = static_cast<double>(fs.f_bavail);
  data->space_total = host_to_i32(fragment * blocks / megabyte);
  // The total was already cut to whole megabytes, so a nearly empty file system can come out
  // slightly below zero, which truncates to 0.
  data->space_used =
      fs.f_blocks != 0 ? host_to_i32(data->space_total - fragment * available / megabyte) : 0;
  if (data->space_total != 0 && data->space_used != 0) {
    // With nothing available this gives 101 before the cap. Use that truncates to 0 MB does not
    // get here and shows 0 percent.
    uint32_t percent = host_to_u32((blocks - available) * 100 / blocks + 1);
    data->percent_used = percent > 100 ? 100 : percent;
  } else {
    data->percent_used = 0;
  }
  data->nodes_total = host_to_u32(static_cast<double>(fs.f_files));
  data->nodes_used =
      fs.f_files != 0
          ? host_to_u32(static_cast<double>(fs.f_files) - static_cast<double>(fs.f_ffree))
          : 0;
}

void filesys_description(const char* mount_point, const char* device, char* out) {
  std::string text;
  append_shown(text, mount_point);
  text.append(" on ");
  append_shown(text, device);
  // A shown name has at most 99 characters, so the longest text is 99 + 4 + 99 = 202 and fits the
  // 256 bytes.
  std::snprintf(out, sizeof(filesys_data::description), "%s", text.c_str());
}

void filesys_set_mount_table(const char* path) { mount_table = path; }

void filesys_set_statvfs(int (*call)(const char*, struct statvfs*)) {
  statvfs_call = call ? call : ::statvfs;
}

filesys_node* const* filesys_nodes(int* n) {
  *n = static_cast<int>(nodes.size());
  return nodes.data();
}

int delete_filesys(filesys_node* node) {
  if (node == nullptr) {
    while (!nodes.empty()) delete_filesys(nodes.front());
    return 0;
  }
  for (auto at = nodes.begin(); at != nodes.end(); ++at) {
    if (*at != node) continue;
    // The node leaves the list first, then its object is deleted, and the node is freed last
    // because it holds the object pointer.
    nodes.erase(at);
    delete_object(&object_list, node->object, 0);
    free_node(node);
    return 0;
  }
  return -1;
}

// Entries with the same mount point share one node, and the last entry's device ends up in the
// description. A table that cannot be opened leaves the rows in place.
int do_filesys() {
  std::FILE* table = setmntent(mount_table.c_str(), "r");
  if (table == nullptr) {
    write_log(stderr, "%s: Can't %s the file /etc/mnttab, error %d  (SMUX3034)\n", prog_name,
              "open", errno);
    return -1;
  }
  while (struct mntent* entry = getmntent(table)) {
    if (filesys_type_skipped(entry->mnt_type)) continue;
    filesys_node* node = find_node(entry->mnt_dir);
    if (node == nullptr) {
      node = create_node(entry->mnt_dir);
      if (node == nullptr) {
        write_log(stderr, "%s: Can't %s object: %s  (SMUX3023)\n", prog_name, "create",
                  entry->mnt_dir);
        endmntent(table);
        return -1;
      }
    }
    node->seen = 1;
    if (refresh(node, entry->mnt_fsname) != 0)
      write_log(stderr, "%s: Can't %s object: %s  (SMUX3023)\n", prog_name,
                "update OS filesys", entry->mnt_dir);
  }
  // delete_filesys erases from nodes, so the unmarked ones are collected first and deleted after
  // the loop. The marks are cleared here for the next pass.
  std::vector<filesys_node*> gone;
  for (filesys_node* node : nodes) {
    if (node->seen)
      node->seen = 0;
    else
      gone.push_back(node);
  }
  for (filesys_node* node : gone) delete_filesys(node);
  endmntent(table);
  return 0;
}
