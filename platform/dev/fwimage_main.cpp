// tvkfwimage: writes the firmware image of a simulated server's "/dev/mem".
//   tvkfwimage FIXTURE OUTPUT         from a fixture (docs/devices.md)
//   tvkfwimage --dmi [DIR] OUTPUT     from this machine's SMBIOS (/sys/firmware/dmi/tables)
//   tvkfwimage --pci [DIR] OUTPUT     the PCI BIOS state of this machine's PCI devices
//                                     (/sys/bus/pci), for the simulated "/dev/pcibios"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dev/fwimage.h"
#include "platform/dev/pcisys.h"
#include "platform/dev/state.h"

namespace {

// The whole file, up to limit bytes; false when it cannot be read or is larger.
bool read_whole(const std::string& path, std::size_t limit, std::vector<std::uint8_t>* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  std::uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out->size() + static_cast<std::size_t>(n) > limit) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out->insert(out->end(), chunk, chunk + n);
  }
  ::close(fd);
  return ok;
}

// Written beside the target and renamed over it, so a reader never sees half an image.
bool write_whole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: tvkfwimage FIXTURE OUTPUT\n       tvkfwimage --dmi [DIR] OUTPUT\n"
               "       tvkfwimage --pci [DIR] OUTPUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint8_t> image;
  std::string reason;
  std::string output;
  if (argc >= 3 && std::strcmp(argv[1], "--pci") == 0) {
    if (argc > 4) return usage();
    std::string dir = argc == 4 ? argv[2] : "/sys/bus/pci";
    output = argv[argc - 1];
    std::string text;
    if (tvk::pci_state_from_sys(dir, &text, &reason) != 0) {
      std::fprintf(stderr, "tvkfwimage: %s\n", reason.c_str());
      return 1;
    }
    image.assign(text.begin(), text.end());
  } else if (argc >= 3 && std::strcmp(argv[1], "--dmi") == 0) {
    if (argc > 4) return usage();
    std::string dir = argc == 4 ? argv[2] : "/sys/firmware/dmi/tables";
    output = argv[argc - 1];
    std::vector<std::uint8_t> entry, table;
    if (!read_whole(dir + "/smbios_entry_point", 4096, &entry) ||
        !read_whole(dir + "/DMI", 16u << 20, &table)) {
      std::fprintf(stderr, "tvkfwimage: cannot read the SMBIOS tables in %s\n", dir.c_str());
      return 1;
    }
    if (tvk::fw_from_dmi(entry, table, &image, &reason) != 0) {
      std::fprintf(stderr, "tvkfwimage: %s: %s\n", dir.c_str(), reason.c_str());
      return 1;
    }
  } else if (argc == 3 && argv[1][0] != '-') {
    output = argv[2];
    std::vector<std::uint8_t> text;
    if (!read_whole(argv[1], tvk::STATE_MAX_FILE, &text)) {
      std::fprintf(stderr, "tvkfwimage: cannot read %s\n", argv[1]);
      return 1;
    }
    std::string_view fixture(reinterpret_cast<const char*>(text.data()), text.size());
    if (tvk::fw_build(fixture, &image, &reason) != 0) {
      std::fprintf(stderr, "tvkfwimage: %s: %s\n", argv[1], reason.c_str());
      return 1;
    }
  } else {
    return usage();
  }
  if (!write_whole(output, image)) {
    std::fprintf(stderr, "tvkfwimage: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
