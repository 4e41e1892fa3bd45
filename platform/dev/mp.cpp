// Simulator of the management processor behind "/dev/vdt" (request 69) and "/dev/vmqn0"
// (request 0x721E0). Both answer one command table of the system-management family's state
// file: a "[command C]", "[command C.P1]" or "[command C.P1.P2]" section per command, the
// most specific one matching the command and its parameters (as the caller meant them:
// /dev/vdt carries each minus 1, /dev/vmqn0 unchanged). A command without a section fails.
// With a "[uid]" section the unit identification light answers from it: the UID read
// (1501) reports its state code, the UID write (1503) reports or changes it in the file.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/csm.h"
#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

struct mp_command {
  std::int64_t command;
  std::int64_t param1;
  std::int64_t param2;
  std::int64_t sub_code = 0;  // the UID write's, in the block's second extra byte
};

// The UID commands from "[uid]": state (the code 0-3), fail (commands that fail). -1 when
// the state has no such section or the command is none of them.
int uid_answer(dev_state& state, const mp_command& c, std::vector<std::uint8_t>* reply) {
  if (c.command != MP_UID_READ && c.command != MP_UID_WRITE) return -1;
  int section = state_section(state, "uid", "");
  if (section < 0) return -1;
  if (dev_listed(state, section, "fail", c.command)) return EIO;
  std::int64_t code = dev_number(state, section, "state", 1);
  if (c.command == MP_UID_WRITE && c.sub_code >= 1 && c.sub_code <= 3) {
    // The state codes of the values 3, 4 and 5.
    constexpr std::int64_t written[] = {1, 0, 2};
    code = written[c.sub_code - 1];
    state_set(&state, section, "state", std::to_string(code));
  } else if (c.command == MP_UID_WRITE && c.sub_code != 4) {
    return EINVAL;
  }
  reply->assign(5, 0);
  (*reply)[1] = static_cast<std::uint8_t>(c.command == MP_UID_READ ? code : mp_uid_value(static_cast<int>(code)));
  return 0;
}

// The section of the command, -1 when none: exact parameters before the first alone
// before the command alone. A section whose id does not read is skipped.
int command_section(const dev_state& state, const mp_command& c) {
  int best = -1;
  std::size_t best_size = 0;
  std::vector<std::int64_t> id;
  for (int s = state_next_section(state, "command"); s >= 0;
       s = state_next_section(state, "command", s)) {
    std::string words(state_section_id(state, s));
    std::replace(words.begin(), words.end(), '.', ' ');
    if (dev_numbers(words, &id) != 0 || id.empty() || id.size() > 3) continue;
    if (id[0] != c.command || (id.size() > 1 && id[1] != c.param1) ||
        (id.size() > 2 && id[2] != c.param2))
      continue;
    if (id.size() > best_size) {
      best = s;
      best_size = id.size();
    }
  }
  return best;
}

// The command's answer: its reply bytes and the request's result. 0 or an errno value.
int answer(dev_state& state, const mp_command& c, std::vector<std::uint8_t>* reply,
           int* result) {
  if (int uid = uid_answer(state, c, reply); uid >= 0) {
    *result = 0;
    return uid;
  }
  int section = command_section(state, c);
  if (section < 0) return EIO;
  if (int err = dev_section_failure(state, section); err != 0) return err;
  if (state_bytes(state_get(state, section, "reply"), reply, nullptr) != 0) return EIO;
  std::int64_t r = dev_number(state, section, "result", 0);
  if (r < 0 || r > 0x7FFFFFFF) return EIO;  // a failure is said by "fail"
  *result = static_cast<int>(r);
  return 0;
}

}  // namespace

int vdt_ioctl(dev_call& call) {
  if (call.request != VDT_COMMAND) return ENOTTY;
  if (call.block.size() != VDT_BLOCK_SIZE) return EINVAL;
  const std::uint8_t* b = call.block.data();
  mp_command c{.command = le_get16(b + VDT_CMD),
               .param1 = b[VDT_PARAM1] + 1,
               .param2 = b[VDT_PARAM2] + 1,
               .sub_code = b[VDT_EXTRA1] == 1 ? b[VDT_EXTRA2] : 0};
  std::uint32_t length = le_get32(b + VDT_LENGTH);
  std::span<std::uint8_t> buffer;
  if (length > 0) {
    buffer = dev_mapped(call, VDT_REPLY, length);
    if (buffer.empty()) return EFAULT;
  }
  std::vector<std::uint8_t> reply;
  if (int err = answer(call.state, c, &reply, &call.result); err != 0) return err;
  std::copy_n(reply.begin(), std::min(reply.size(), buffer.size()), buffer.begin());
  return 0;
}

int vmqn_ioctl(dev_call& call) {
  if (call.request != VMQN_COMMAND) return ENOTTY;
  if (call.block.size() != VMQN_BLOCK_SIZE) return EINVAL;
  std::uint8_t* b = call.block.data();
  mp_command c{.command = le_get16(b + VMQN_CMD),
               .param1 = b[VMQN_PARAM1],
               .param2 = b[VMQN_PARAM2]};
  std::vector<std::uint8_t> reply;
  if (int err = answer(call.state, c, &reply, &call.result); err != 0) return err;
  std::size_t n = std::min(reply.size(), VMQN_REPLY_MAX);
  le_put16(b + VMQN_REPLY_LENGTH, static_cast<std::uint32_t>(n));
  std::copy_n(reply.begin(), n, b + VMQN_REPLY);
  return 0;
}

}  // namespace tvk
