// PCI BIOS access through the BIOS32 service directory and the platform's call thunk.
#include "agents/stdeq/pci_bios.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "agentlib/log.h"
#include "platform/dev/bios32.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"

namespace {

// Reaches the PCI BIOS by scanning physical memory for the BIOS32 header, asking the directory it
// points to where the PCI service lies, and copying that service into the process. Both public
// operations run discover first, which fills a pci_service, and then make their own calls through
// it. The register block lives in that object and carries over from call to call, so each request
// sets the registers it depends on.
constexpr std::uint32_t scan_start = 0xE0000;
// 8192 steps of 16 bytes are 0x20000 bytes, so the scan covers 0xE0000 to 0xFFFFF.
constexpr int scan_steps = 8192;
constexpr std::size_t paragraph = 16;
constexpr std::size_t scan_chunk = 4096;
constexpr std::size_t directory_code_size = 8192;
// A service is code below 1 MB; a length beyond that is no service the copy could hold.
constexpr std::uint32_t service_limit = 0x100000;

using regs_t = std::uint8_t[tvk::BIOS_REGS_SIZE];

// reg is a byte offset into the block, not a register number; values are stored little-endian.
void put(regs_t& r, std::size_t reg, std::uint32_t v) { tvk::le_put32(&r[reg], v); }
std::uint32_t get(const regs_t& r, std::size_t reg) { return tvk::le_get32(&r[reg]); }

// Owns the descriptor so that each early return in discover closes it. Copying is deleted because
// two owners would close the same descriptor. A failed open leaves a negative value, which the
// destructor skips.
class memory_device {
 public:
  memory_device() : fd_(tvk::dev_open("/dev/mem", O_RDONLY)) {}
  ~memory_device() {
    if (fd_ >= 0) tvk::dev_close(fd_);
  }
  memory_device(const memory_device&) = delete;
  memory_device& operator=(const memory_device&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A short read counts as a failure, so callers never work on a partly filled buffer.
bool read_exactly(int fd, void* buffer, std::size_t size, std::uint32_t address) {
  return tvk::dev_pread(fd, buffer, size, static_cast<off_t>(address)) ==
         static_cast<ssize_t>(size);
}

// The PCI BIOS service copied into the process, with its registers carried from call to
// call (ES as the last call left it).
struct pci_service {
  std::vector<std::uint8_t> code;
  // An offset into code, not a memory address.
  std::uint32_t entry = 0;
  regs_t regs = {};

  int call() {
    std::span<const std::uint8_t> at;
    // An entry at or beyond the end of the copy leaves the span empty, so no position outside the
    // vector is formed.
    if (entry < code.size()) at = std::span<const std::uint8_t>(code).subspan(entry);
    return tvk::bios32_call(regs, at, buffers);
  }
  // A view only: the array behind it must outlive the calls. It stays empty except for the routing
  // table request.
  std::span<const tvk::dev_buffer> buffers;
};

bool allocate(std::vector<std::uint8_t>* v, std::size_t n) {
  try {
    v->resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The shared discovery; 0, or 1 after its message (prefixed with who).
int discover(const char* who, pci_service* service) {
  if (tvk::sysi86(tvk::SI86IOPL, 3) != 0) {
    write_log(stderr, "%s: sysi86 call failed %x\n", who, static_cast<unsigned>(errno));
    return 1;
  }
  memory_device mem;
  if (mem.fd() < 0) {
    write_log(stderr, "%s: Could not open /dev/mem.\n", who);
    return 1;
  }
  std::uint8_t header[paragraph];
  if (!PCIBiosDetect(mem.fd(), header)) {
    write_log(stderr, "%s: PCI Bios 32 support is not present.\n", who);
    return 1;
  }
  std::vector<std::uint8_t> directory;
  if (!allocate(&directory, directory_code_size)) {
    write_log(stderr, "%s: Could not allocate BiosEntry memory\n", who);
    return 1;
  }
  // Bytes 4 to 7 of the header hold the directory's physical entry address. The copy starts
  // exactly there, so the directory is entered at its first byte.
  if (!read_exactly(mem.fd(), directory.data(), directory.size(), tvk::le_get32(header + 4))) {
    write_log(stderr, "%s: Could not read PCI Bios 32 code.\n", who);
    return 1;
  }
  regs_t& r = service->regs;
  put(r, tvk::BIOS_EAX, tvk::BIOS32_PCI_SERVICE);
  put(r, tvk::BIOS_EBX, 0);
  tvk::bios32_call(r, directory);
  // Only AL, the lowest byte of EAX, carries the directory's status; 0 means the service was
  // found.
  if (r[tvk::BIOS_EAX] != 0) {
    write_log(stderr, "%s: Could not access PCI Bios 32 service.\n", who);
    return 1;
  }
  // The directory answers with the physical base in EBX, the length in ECX and the entry offset
  // from that base in EDX.
  std::uint32_t base = get(r, tvk::BIOS_EBX), length = get(r, tvk::BIOS_ECX);
  service->entry = get(r, tvk::BIOS_EDX);
  if (length > service_limit || !allocate(&service->code, length)) {
    write_log(stderr, "%s: Could not allocate BiosEntry memory\n", who);
    return 1;
  }
  if (length > 0 && !read_exactly(mem.fd(), service->code.data(), length, base)) {
    write_log(stderr, "%s: Could not read PCI Bios 32 specific service code.\n", who);
    return 1;
  }
  put(r, tvk::BIOS_EAX, tvk::PCIBIOS_FUNCTION_ID << 8 | tvk::PCIBIOS_PRESENT);
  if (service->call() != 0) {
    write_log(stderr, "%s: PCI Bios 32 service is not present.\n", who);
    return 1;
  }
  return 0;
}

// AH 0xB1 with the function in AL; BH the bus, BL device * 8 + function, DI the register.
int read_config(pci_service& s, std::uint8_t function, int bus, int device, int fn, int reg) {
  put(s.regs, tvk::BIOS_EAX, tvk::PCIBIOS_FUNCTION_ID << 8 | function);
  // Bus 1, device 3, function 2 gives 3 * 8 + 2 = 0x1A and so EBX = 0x011A.
  put(s.regs, tvk::BIOS_EBX, static_cast<std::uint32_t>((bus & 0xFF) << 8 | ((device * 8 + fn) & 0xFF)));
  put(s.regs, tvk::BIOS_EDI, static_cast<std::uint32_t>(reg));
  return s.call();
}

// The walk of 16 bytes at a time, read in larger pieces: a piece that does not read whole
// is walked paragraph by paragraph up to its first unreadable one, where the walk ends.
bool find_directory(int fd, std::uint8_t (&header)[16]) {
  std::vector<std::uint8_t> chunk(scan_chunk);
  constexpr std::size_t per_chunk = scan_chunk / paragraph;
  for (int step = 0; step < scan_steps;) {
    auto address = scan_start + static_cast<std::uint32_t>(step) * paragraph;
    std::size_t count = std::min<std::size_t>(per_chunk, static_cast<std::size_t>(scan_steps - step));
    bool whole = read_exactly(fd, chunk.data(), count * paragraph, address);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t* p = &chunk[i * paragraph];
      // After an incomplete piece, each paragraph is read again before it is compared, so leftover
      // buffer bytes cannot match.
      if (!whole && !read_exactly(fd, p, paragraph, address + static_cast<std::uint32_t>(i * paragraph)))
        return false;
      if (std::memcmp(p, "_32_", 4) == 0) {
        std::memcpy(header, p, paragraph);
        return true;
      }
    }
    step += static_cast<int>(count);
  }
  return false;
}

}  // namespace

bool PCIBiosDetect(int fd, std::uint8_t (&header)[16]) {
  if (find_directory(fd, header)) return true;
  write_log(stderr, "PCIBiosDetect: Could not seek to memory address %x !\n", scan_start);
  return false;
}

int getRawPciCfg(int bus, int device, int function, std::uint32_t (&out)[PCI_CONFIG_WORDS]) {
  std::memset(out, 0xFF, sizeof out);
  pci_service s;
  if (discover("getRawPciCfg", &s) != 0) return 1;
  auto failed = [&](int reg) {
    write_log(stderr, "getRawPciCfg: failed to read bus %d, device %d, function %d, register %d.\n",
              bus, device, function, reg);
    return 1;
  };
  if (read_config(s, tvk::PCIBIOS_READ_WORD, bus, device, function, 0) != 0) return failed(0);
  // A word read answers in CX, so the upper half of ECX is masked off before the comparison.
  if ((get(s.regs, tvk::BIOS_ECX) & 0xFFFF) == 0xFFFF) return 1;
  for (int i = 0; i < PCI_CONFIG_WORDS; ++i) {
    // The BIOS gets the byte offset while the message gets the dword index: a failure at offset 60
    // is logged as register 15.
    if (read_config(s, tvk::PCIBIOS_READ_DWORD, bus, device, function, 4 * i) != 0) return failed(i);
    out[i] = get(s.regs, tvk::BIOS_ECX);
  }
  return 0;
}

int getIRQRoutingTbl(std::uint8_t* buffer, int* count) {
  pci_service s;
  if (discover("getIRQRoutingTbl", &s) != 0) return 1;
  if (*count >= 1 && buffer == nullptr) {
    write_log(stderr,
              "getIRQRoutingTbl: non-zero numEntries (%d) with a NULL pRoutingTable is an "
              "invalid argument combination.\n",
              *count);
    return 1;
  }
  // Capacity in bytes; a zero or negative count becomes 0.
  long capacity = *count > 0 ? static_cast<long>(*count) * PCI_ROUTING_ENTRY_SIZE : 0;
  // {i16 size, u32 buffer, u16 segment}: the buffer travels beside the block.
  std::uint8_t descriptor[tvk::PCIBIOS_DESCRIPTOR_SIZE] = {};
  tvk::le_put16(descriptor + 6, tvk::le_get16(&s.regs[tvk::BIOS_ES]));
  tvk::dev_buffer beside[2] = {
      {.slot = tvk::PCIBIOS_DESCRIPTOR_KEY, .data = descriptor, .size = sizeof descriptor},
      {.slot = tvk::PCIBIOS_TABLE_KEY, .data = buffer, .size = static_cast<std::size_t>(capacity)}};
  // Without room for entries only the descriptor is passed, which makes the call a pure size
  // query.
  s.buffers = std::span<const tvk::dev_buffer>(beside, buffer != nullptr && capacity > 0 ? 2 : 1);
  // Sets EAX, EBX and EDI each time because the previous call may have changed them. The answer is
  // the descriptor's size word, read as signed.
  auto ask = [&] {
    put(s.regs, tvk::BIOS_EAX, tvk::PCIBIOS_FUNCTION_ID << 8 | tvk::PCIBIOS_ROUTING_OPTIONS);
    put(s.regs, tvk::BIOS_EBX, 0);
    put(s.regs, tvk::BIOS_EDI, 0);
    s.call();
    return static_cast<std::int16_t>(tvk::le_get16(descriptor));
  };
  std::int16_t size = ask();
  // The first call goes out with size 0 and learns the size needed; the second, made only if that
  // fits, fetches the table. With room for 8 entries (128 bytes), a reported 96 leads to a second
  // call, a count of 6 and result 0, while 160 gives a count of 10 and result 1.
  if (size >= 0 && size <= capacity) size = ask();
  *count = size > 0 ? size / PCI_ROUTING_ENTRY_SIZE : 0;
  return size >= 0 && size <= capacity ? 0 : 1;
}
