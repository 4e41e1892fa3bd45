/*
 * Checks the file system table in two layers: first the pure helpers that compute sizes, build
 * descriptions and choose which types to skip, then whole do_filesys passes. A pass reads the
 * mount table, asks statvfs about each real mount, and adds, updates or removes rows to match.
 * Tests steer it through write_mounts, which says what is mounted, and the volumes map, which says
 * what statvfs answers for a mount point. Both must be set before the pass. Nodes and rows persist
 * between passes within a test, and that is what the reuse and change tests rely on.
 */
#include "agents/host/filesys.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "agentlib/agent/runtime.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::file_row;
using host_test::row;
using host_test::value_i32;
using host_test::value_text;
using host_test::volume;
using host_test::volumes;

// One statvfs answer and the figures expected from it. Sizes are in whole megabytes, and the node
// counts are unsigned because they may pass the signed 32-bit range.
struct values_case {
  const char* name;
  struct statvfs fs;
  int32_t total, used;
  uint32_t percent, nodes_total, nodes_used;
};

// A partly used volume expects one more than the exact percentage: 5 of 10 megabytes gives 51 and
// 7 of 10 gives 71, while a full volume stays at 100 and an unused one at 0. A volume below one
// megabyte reads 0 percent even when full. The large volume has 4096 * 4000000000 bytes, so the
// product needs 64 bits before it is reduced to 15625000 megabytes.
const values_case values_cases[] = {
    {"just under a megabyte", volume(1, 1048575, 0), 0, 0, 0, 0, 0},
    {"completely full", volume(4096, 2560, 0, 100, 40), 10, 10, 100, 100, 60},
    {"half used", volume(4096, 2560, 1280), 10, 5, 51, 0, 0},
    {"empty", volume(4096, 2560, 2560, 10, 10), 10, 0, 0, 10, 0},
    {"no blocks", volume(4096, 0, 0), 0, 0, 0, 0, 0},
    {"fragment size 0 counts 512", volume(0, 4096, 2048), 2, 1, 51, 0, 0},
    {"used rounds down", volume(1048576, 10, 3), 10, 7, 71, 0, 0},
    {"large volume", volume(4096, 4000000000ul, 1000000000ul, 4000000000ul, 1), 15625000,
     11718750, 76, 4000000000u, 3999999999u},
};

TEST(filesys_values, arithmetic) {
  for (const auto& c : values_cases) {
    SCOPED_TRACE(c.name);
    filesys_data data{};
    filesys_values(c.fs, &data);
    EXPECT_EQ(data.space_total, c.total);
    EXPECT_EQ(data.space_used, c.used);
    EXPECT_EQ(data.percent_used, c.percent);
    EXPECT_EQ(data.nodes_total, c.nodes_total);
    EXPECT_EQ(data.nodes_used, c.nodes_used);
  }
}

TEST(filesys_description, long_names_are_cut) {
  // A name of up to 99 characters is kept whole. A longer one becomes its first 96 plus three
  // dots, again 99. Two cut names with the word between them take 202 characters and a NUL, which
  // fits.
  char out[256];
  filesys_description("/home", "/dev/sda2", out);
  EXPECT_STREQ(out, "/home on /dev/sda2");
  std::string long_mount = "/" + std::string(119, 'm');
  std::string long_device = std::string(100, 'd');
  filesys_description(long_mount.c_str(), long_device.c_str(), out);
  EXPECT_EQ(std::string(out),
            long_mount.substr(0, 96) + "... on " + long_device.substr(0, 96) + "...");
  std::string just_short(99, 'x');
  filesys_description(just_short.c_str(), "d", out);
  EXPECT_EQ(std::string(out), just_short + " on d");
}

TEST(filesys_type_skipped, pseudo_file_systems) {
  for (const char* type : {"proc", "fdfs", "specfs", "memfs", "processorfs", "sysfs",
                           "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs",
                           "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl",
                           "nsfs", "autofs", "binfmt_misc", "tmpfs", "devtmpfs"})
    EXPECT_TRUE(filesys_type_skipped(type)) << type;
  // The last entry shows that the whole name is compared, since a prefix match would take it for
  // proc.
  for (const char* type : {"ext4", "xfs", "btrfs", "vfat", "nfs", "overlay", "vxfs", "procx"})
    EXPECT_FALSE(filesys_type_skipped(type)) << type;
}

class filesys_table : public host_test::host_fixture {
 protected:
  std::string mount(const std::string& device, const std::string& dir,
                    const char* type = "ext4") {
    // One line in the layout of /proc/self/mounts: device, mount point, type, options and two
    // numbers.
    return device + " " + dir + " " + type + " rw 0 0\n";
  }
};

TEST_F(filesys_table, rows_for_real_mounts_only) {
  volumes["/"] = volume(4096, 2560, 1280, 1000, 400);
  volumes["/boot"] = volume(1024, 2048, 2048);
  // Skipped types stand between the real ones to show that they use up no instance number: / gets
  // 0 and /boot gets 1.
  write_mounts(mount("proc", "/proc", "proc") + mount("/dev/vda", "/") +
               mount("sysfs", "/sys", "sysfs") + mount("/dev/vdb1", "/boot", "vfat") +
               mount("tmpfs", "/run", "tmpfs"));
  ASSERT_EQ(do_filesys(), 0);
  int n = 0;
  filesys_nodes(&n);
  EXPECT_EQ(n, 2);
  OBJECT_T* root = file_row("filesys.0");
  ASSERT_NE(root, nullptr);
  // The index counts the rows made over the agent's life (earlier tests of this program
  // made some too).
  int32_t first_index = value_i32(root, "tvkHoFileSysIndex");
  EXPECT_EQ(value_text(root, "tvkHoFileSysDesc"), "/ on /dev/vda");
  EXPECT_EQ(value_i32(root, "tvkHoFileSysSpaceTotal"), 10);
  EXPECT_EQ(value_i32(root, "tvkHoFileSysSpaceUsed"), 5);
  EXPECT_EQ(value_i32(root, "tvkHoFileSysPercentSpaceUsed"), 51);
  EXPECT_EQ(value_i32(root, "tvkHoFileSysAllocUnitsTotal"), 1000);
  // 1000 nodes less 400 free.
  EXPECT_EQ(value_i32(root, "tvkHoFileSysAllocUnitsUsed"), 600);
  EXPECT_EQ(root->index_len, 1);
  // The instance in the row's name and table index starts at 0 and is separate from the index
  // attribute, which keeps counting.
  EXPECT_EQ(root->TableIndex[0], 0);
  OBJECT_T* boot = file_row("filesys.1");
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(value_text(boot, "tvkHoFileSysDesc"), "/boot on /dev/vdb1");
  EXPECT_EQ(value_i32(boot, "tvkHoFileSysIndex"), first_index + 1);
  EXPECT_FALSE(host_file_exists("filesys.2"));
}

TEST_F(filesys_table, unmounted_rows_go_and_instances_are_reused) {
  for (const char* dir : {"/", "/a", "/b", "/c"}) volumes[dir] = volume(4096, 256, 128);
  write_mounts(mount("d0", "/") + mount("d1", "/a") + mount("d2", "/b"));
  ASSERT_EQ(do_filesys(), 0);
  int32_t first_index = value_i32(row("host/filesys.0"), "tvkHoFileSysIndex");
  // Dropping the middle mount frees instance 1, while /b keeps instance 2 and its row.
  write_mounts(mount("d0", "/") + mount("d2", "/b"));
  ASSERT_EQ(do_filesys(), 0);
  EXPECT_FALSE(host_file_exists("filesys.1"));
  EXPECT_EQ(row("host/filesys.1"), nullptr);
  write_mounts(mount("d0", "/") + mount("d2", "/b") + mount("d3", "/c"));
  ASSERT_EQ(do_filesys(), 0);
  // /c takes the lowest free instance. The first pass used the index values first_index to
  // first_index + 2, so this row gets first_index + 3.
  OBJECT_T* reused = row("host/filesys.1");
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(value_text(reused, "tvkHoFileSysDesc"), "/c on d3");
  // The index is never reused.
  EXPECT_EQ(value_i32(reused, "tvkHoFileSysIndex"), first_index + 3);
  EXPECT_EQ(value_text(row("host/filesys.2"), "tvkHoFileSysDesc"), "/b on d2");
}

TEST_F(filesys_table, same_mount_point_twice_is_one_row) {
  volumes["/dev/shm"] = volume(4096, 256, 256);
  write_mounts(mount("shm", "/dev/shm") + mount("shm2", "/dev/shm"));
  ASSERT_EQ(do_filesys(), 0);
  int n = 0;
  filesys_nodes(&n);
  EXPECT_EQ(n, 1);
  // The later line of the mount table wins, so the description names the second device.
  EXPECT_EQ(value_text(row("host/filesys.0"), "tvkHoFileSysDesc"), "/dev/shm on shm2");
}

TEST_F(filesys_table, row_is_written_only_when_it_changes) {
  volumes["/"] = volume(4096, 2560, 1280);
  write_mounts(mount("d0", "/"));
  ASSERT_EQ(do_filesys(), 0);
  // The file is removed without the agent knowing, so its return or absence shows whether a pass
  // wrote it.
  ASSERT_EQ(unlink(host_file("filesys.0").c_str()), 0);
  ASSERT_EQ(do_filesys(), 0);
  EXPECT_FALSE(host_file_exists("filesys.0"));  // same values: not rewritten
  // Now 1560 blocks of 4096 bytes are used, about 6.09 megabytes, so the used size changes from 5
  // to 6 and the row is written again.
  volumes["/"] = volume(4096, 2560, 1000);
  ASSERT_EQ(do_filesys(), 0);
  OBJECT_T* written = file_row("filesys.0");
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(value_i32(written, "tvkHoFileSysSpaceUsed"), 6);
}

TEST_F(filesys_table, failed_statvfs_keeps_the_values) {
  volumes["/"] = volume(4096, 2560, 1280);
  volumes["/x"] = volume(4096, 2560, 1280);
  write_mounts(mount("d0", "/") + mount("dx", "/x"));
  ASSERT_EQ(do_filesys(), 0);
  // The mount stays in the table but statvfs now fails with ENOENT for it. The pass must still
  // return 0, report the mount point and leave the earlier sizes in the row.
  volumes.erase("/x");
  host_test::stderr_capture err;
  ASSERT_EQ(do_filesys(), 0);
  EXPECT_NE(err.text().find("tvghostd: Can't update OS filesys object: /x  (SMUX3023)\n"),
            std::string::npos)
      << err.text();
  EXPECT_EQ(value_i32(row("host/filesys.1"), "tvkHoFileSysSpaceTotal"), 10);
}

TEST_F(filesys_table, long_mount_point_is_matched_whole) {
  std::string dir = "/" + std::string(119, 'm');
  volumes[dir] = volume(4096, 256, 0);
  write_mounts(mount("dev", dir));
  ASSERT_EQ(do_filesys(), 0);
  // The second pass must recognise the 120-character mount point it already has, although the
  // description shows only part of it. Adding it again would make the count 2.
  ASSERT_EQ(do_filesys(), 0);
  int n = 0;
  filesys_nodes(&n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(value_text(row("host/filesys.0"), "tvkHoFileSysDesc"),
            dir.substr(0, 96) + "... on dev");
}

TEST_F(filesys_table, mount_point_with_blank) {
  volumes["/mnt/my disk"] = volume(4096, 256, 0);
  // The mount table writes a blank as the octal escape \040. It must be decoded before statvfs is
  // asked, since the map key holds a real blank.
  write_mounts("/dev/sdz /mnt/my\\040disk ext4 rw 0 0\n");
  ASSERT_EQ(do_filesys(), 0);
  EXPECT_EQ(value_text(row("host/filesys.0"), "tvkHoFileSysDesc"), "/mnt/my disk on /dev/sdz");
}

TEST_F(filesys_table, unreadable_table_fails_the_pass) {
  // The message names /etc/mnttab whatever path was set here. Error 2 is ENOENT.
  filesys_set_mount_table((root_.path() + "/no/such/mounts").c_str());
  host_test::stderr_capture err;
  EXPECT_EQ(do_filesys(), -1);
  EXPECT_NE(err.text().find("tvghostd: Can't open the file /etc/mnttab, error 2  (SMUX3034)\n"),
            std::string::npos)
      << err.text();
}

TEST_F(filesys_table, delete_filesys) {
  volumes["/"] = volume(4096, 256, 0);
  volumes["/a"] = volume(4096, 256, 0);
  write_mounts(mount("d0", "/") + mount("d1", "/a"));
  ASSERT_EQ(do_filesys(), 0);
  int n = 0;
  filesys_node* first = filesys_nodes(&n)[0];
  EXPECT_EQ(delete_filesys(first), 0);
  EXPECT_FALSE(host_file_exists("filesys.0"));
  EXPECT_TRUE(host_file_exists("filesys.1"));
  // NULL stands for all remaining nodes: their rows and files go too, and the count drops to 0.
  EXPECT_EQ(delete_filesys(nullptr), 0);
  filesys_nodes(&n);
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(host_file_exists("filesys.1"));
  EXPECT_EQ(row("host/filesys.1"), nullptr);
}

TEST_F(filesys_table, this_machine) {
  filesys_set_mount_table("/proc/self/mounts");
  // NULL puts the system's own statvfs back in place of the fake one set by SetUp.
  filesys_set_statvfs(nullptr);
  ASSERT_EQ(do_filesys(), 0);
  OBJECT_T* root = nullptr;
  int n = 0;
  filesys_node* const* nodes = filesys_nodes(&n);
  // Searched by mount point, because the instance of / depends on the order of the machine's
  // mounts.
  for (int i = 0; i < n; ++i)
    if (std::strcmp(nodes[i]->mount_point, "/") == 0) root = nodes[i]->object;
  ASSERT_NE(root, nullptr);
  EXPECT_GT(value_i32(root, "tvkHoFileSysSpaceTotal"), 0);
}

}  // namespace
