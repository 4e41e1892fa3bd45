// The call thunk of the BIOS32 interface: the directory's stand-in code answers from its
// own service rows, the PCI BIOS's goes to the simulated device "/dev/pcibios".
#include "platform/dev/bios32.h"

#include <fcntl.h>

#include <cstring>

#include "platform/dev/le.h"

namespace tvk {

namespace {

bool marked(std::span<const std::uint8_t> code, std::string_view mark) {
  return code.size() >= BIOS32_MARK_SIZE &&
         std::memcmp(code.data(), mark.data(), BIOS32_MARK_SIZE) == 0;
}

void set_ah(std::span<std::uint8_t, BIOS_REGS_SIZE> regs, std::uint8_t ah) {
  regs[BIOS_EAX + 1] = ah;
}

// EAX the service, EBX the selector (0). AL 0 with EBX base, ECX length and EDX entry
// offset; 0x80 for a service the directory lacks, 0x81 for another selector.
int directory(std::span<std::uint8_t, BIOS_REGS_SIZE> regs, std::span<const std::uint8_t> code) {
  std::uint32_t service = le_get32(&regs[BIOS_EAX]);
  std::uint8_t al = BIOS32_NO_SERVICE;
  if (le_get32(&regs[BIOS_EBX]) != 0) {
    al = PCIBIOS_NOT_SUPPORTED;
  } else {
    for (std::size_t at = BIOS32_MARK_SIZE; at + BIOS32_SERVICE_ROW <= code.size();
         at += BIOS32_SERVICE_ROW) {
      std::uint32_t id = le_get32(&code[at]);
      if (id == 0) break;
      if (id != service) continue;
      le_put32(&regs[BIOS_EBX], le_get32(&code[at + 4]));
      le_put32(&regs[BIOS_ECX], le_get32(&code[at + 8]));
      le_put32(&regs[BIOS_EDX], le_get32(&code[at + 12]));
      al = 0;
      break;
    }
  }
  regs[BIOS_EAX] = al;
  return regs[BIOS_EAX + 1];
}

int pci_bios(std::span<std::uint8_t, BIOS_REGS_SIZE> regs, std::span<const dev_buffer> buffers) {
  int fd = dev_open("/dev/pcibios", O_RDWR);
  if (fd < 0 || dev_ioctl(fd, PCIBIOS_CALL, regs.data(), regs.size(), buffers) != 0)
    set_ah(regs, PCIBIOS_NOT_SUPPORTED);
  if (fd >= 0) dev_close(fd);
  return regs[BIOS_EAX + 1];
}

}  // namespace

int bios32_call(std::span<std::uint8_t, BIOS_REGS_SIZE> regs, std::span<const std::uint8_t> code,
                std::span<const dev_buffer> buffers) {
  if (marked(code, BIOS32_DIRECTORY_MARK)) return directory(regs, code);
  if (marked(code, BIOS32_PCI_MARK)) return pci_bios(regs, buffers);
  regs[BIOS_EAX] = PCIBIOS_NOT_SUPPORTED;
  set_ah(regs, PCIBIOS_NOT_SUPPORTED);
  return PCIBIOS_NOT_SUPPORTED;
}

}  // namespace tvk
