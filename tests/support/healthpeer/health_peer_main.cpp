// tvkhealthpeer: plays the health agent's side of the server shared-memory segment of the
// installation under TVK_ROOT, for trying the standard equipment agent by hand.
//   tvkhealthpeer show                  the identification, bus list and processor table
//   tvkhealthpeer post [SLOT:SOCKET...] post threshold flags for those processors (none:
//                                       clear them); exit status 1 while the last posting
//                                       waits to be consumed
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/healthpeer/health_peer.h"

namespace {

using tvk::test::health_peer;
namespace shm = tvk::test::shm;

void show(const health_peer& peer) {
  std::printf("attach_count %d valid %d ready %d consumed %d\n",
              static_cast<signed char>(peer.byte(shm::attach_count)), peer.byte(shm::valid),
              peer.byte(shm::stdeq_ready), peer.byte(shm::consumed));
  std::printf("eisa_unavailable %d system_id_status %d board_id",
              peer.word(shm::eisa_unavailable), peer.word(shm::system_id_status));
  for (auto b : peer.bytes(shm::board_id, 5)) std::printf(" %02x", b);
  std::printf("\npci_bus");
  int buses = peer.byte(shm::pci_bus_count);
  for (int i = 0; i < buses && i < 32; ++i) std::printf(" %d", peer.byte(shm::pci_bus + i));
  std::printf("\n");
  int n = static_cast<signed char>(peer.byte(shm::cpu_count));
  for (int i = 0; i < n && i < 16; ++i)
    std::printf("cpu %d unit %d slot %d socket %d status %d condition %d threshold %d\n", i,
                static_cast<signed char>(peer.byte(shm::cpu_unit + i)),
                static_cast<signed char>(peer.byte(shm::cpu_slot + i)),
                static_cast<signed char>(peer.byte(shm::cpu_socket + i)),
                peer.byte(shm::cpu_status + i), peer.byte(shm::cpu_condition + i),
                peer.byte(shm::cpu_threshold + i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "show") != 0 && std::strcmp(argv[1], "post") != 0)) {
    std::fprintf(stderr, "usage: tvkhealthpeer show | post [SLOT:SOCKET ...]\n");
    return 2;
  }
  health_peer peer;
  if (!peer.attach()) {
    std::fprintf(stderr, "tvkhealthpeer: no segment under this root\n");
    return 1;
  }
  if (std::strcmp(argv[1], "show") == 0) {
    show(peer);
    return 0;
  }
  std::vector<std::pair<int, int>> passed;
  for (int i = 2; i < argc; ++i) {
    int slot = 0, socket = 0;
    if (std::sscanf(argv[i], "%d:%d", &slot, &socket) != 2) {
      std::fprintf(stderr, "tvkhealthpeer: not SLOT:SOCKET: %s\n", argv[i]);
      return 2;
    }
    passed.emplace_back(slot, socket);
  }
  if (!peer.post(passed)) {
    std::fprintf(stderr, "tvkhealthpeer: the last posting is not consumed yet\n");
    return 1;
  }
  return 0;
}
