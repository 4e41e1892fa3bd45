// Fuzz target: an SMBIOS structure table from the firmware through the agent's decoders
// (processors, coprocessors, caches, memory devices, slots, the enclosure, micro-patches).
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/list.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/micropatch.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/smbios_decode.h"
#include "agents/stdeq/stdeq.h"
#include "platform/dev/fwimage.h"
#include "tests/agents/stdeq/fuzz_root.h"

namespace {

std::string root_dir;

// Called for each input, but the work is done once, since a filled root_dir marks the root as
// ready. The dev directory is needed because fopen creates the file and not its parents.
void prepare() {
  if (!root_dir.empty()) return;
  root_dir = fuzz_prepare_root("stdeq_smbios_fuzz");
  std::filesystem::create_directories(root_dir + "/dev");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  prepare();
  // The input supplies just the structure table. The entry point stays fixed: anchor, zero
  // checksum, length 31 and version 2.3, with the remaining bytes zero.
  std::uint8_t entry[SMBIOS_ENTRY_SIZE] = {'_', 'S', 'M', '_', 0, 31, 2, 3};
  std::vector<std::uint8_t> image;
  std::string reason;
  if (tvk::fw_from_dmi(entry, {data, size}, &image, &reason) != 0) return 0;
  // Mode wb truncates, so a short image leaves no tail of a longer earlier one. Closing the file
  // flushes it before find_smbios looks for the table.
  std::FILE* file = std::fopen((root_dir + "/dev/mem").c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(image.data(), 1, image.size(), file);
  std::fclose(file);
  if (find_smbios() == 1) {
    decode_smbios_processors();
    smbios_cpu_status(smbios_processor_list());
    decode_smbios_memory();
    for (int slot = 0; slot < 4; ++slot) {
      find_smbios_slot(slot);
      find_slot_extension(slot);
    }
    read_enclosure_strings();
    collect_micro_patches();
  }
  // Reached also when no SMBIOS was found; the early returns above come before any decoder has
  // run.
  fuzz_drop_rows();
  return 0;
}
