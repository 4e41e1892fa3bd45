// The package message queue: packet layouts and sizes, the Linux message mapping, the
// receive rules and the bounded send.
#include "agentlib/queue.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/registry.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::test_root;

// The package queue of the test's root, removed at the end.
struct queue_fixture : ::testing::Test {
  test_root root;
  // -1 stands for no queue, and TearDown then removes nothing. A test that removes the queue
  // itself sets it back to -1.
  int id = -1;
  void SetUp() override {
    id = create_queue();
    ASSERT_GE(id, 0);
    // queue_receive compares its mailbox argument with peer_queue to tell the daemon from an
    // agent, so the daemon test depends on this assignment.
    peer_queue = id;
  }
  void TearDown() override {
    // A System V queue outlives the process that made it, so without this call each test would
    // leave one behind in the kernel.
    if (id >= 0) msgctl(id, IPC_RMID, nullptr);
  }
};

// A raw message of the queue: type and text.
struct raw_message {
  long type = 0;
  std::vector<unsigned char> text;
};

// msgsnd wants one block with the long type in front of the text, but its size argument counts the
// text alone. IPC_NOWAIT turns a full queue into false instead of a hang.
bool raw_send(int queue, long type, const std::vector<unsigned char>& text) {
  std::vector<char> block(sizeof(long) + text.size());
  std::memcpy(block.data(), &type, sizeof type);
  std::memcpy(block.data() + sizeof type, text.data(), text.size());
  return msgsnd(queue, block.data(), text.size(), IPC_NOWAIT) == 0;
}

// Takes the first message of the given type without waiting. MSG_NOERROR is not passed, so a text
// above 8192 bytes would give false and stay queued, not arrive cut short.
bool raw_receive(int queue, long type, raw_message* out) {
  std::vector<char> block(sizeof(long) + 8192);
  ssize_t n = msgrcv(queue, block.data(), 8192, type, IPC_NOWAIT);
  if (n < 0) return false;
  std::memcpy(&out->type, block.data(), sizeof(long));
  out->text.assign(block.begin() + sizeof(long), block.begin() + sizeof(long) + n);
  return true;
}

int queued(int queue) {
  struct msqid_ds settings {};
  msgctl(queue, IPC_STAT, &settings);
  return static_cast<int>(settings.msg_qnum);
}

// Copies the bytes because an offset into the packet need not be aligned for an int32_t.
int32_t at(const std::vector<unsigned char>& packet, int offset) {
  int32_t v;
  std::memcpy(&v, packet.data() + offset, 4);
  return v;
}

// The name starts at byte 12 and takes 10 characters and a terminator, which makes 23. Four zero
// bytes must follow it, so the buffer needs 27 bytes and one of 26 is refused. The 0xEE fill shows
// that the builder writes these zeros itself.
TEST(PacketLayout, ConnectOfTheHealthAgentIs23Bytes) {
  std::vector<unsigned char> packet(64, 0xEE);
  ASSERT_EQ(make_name_packet(packet.data(), packet.size(), "tvghealthd"), 23);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data()) + 12), "tvghealthd");
  for (int i = 22; i < 27; ++i) EXPECT_EQ(packet[i], 0) << "byte " << i;
  EXPECT_EQ(make_name_packet(packet.data(), 26, "tvghealthd"), -1) << "no room for the padding";
}

// The size is the value's offset 260, plus its 4 bytes, plus 4 more, which gives 268. The zero
// word at 268 lies beyond that size but still has to be written.
TEST(PacketLayout, IntegerSetIs268WithIndexAt248AndValueAt260) {
  std::vector<unsigned char> packet(300, 0xEE);
  int32_t value = 77;
  ASSERT_EQ(
      make_set_packet(packet.data(), packet.size(), 4242, "health/misc", SET_SET, 5, &value, 4),
      268);
  EXPECT_EQ(at(packet, 0), 4242);  // type: the owning agent
  EXPECT_EQ(at(packet, 8), MAIL_SET);
  EXPECT_EQ(at(packet, 12), 4242);  // payload mbox
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data()) + 116), "health/misc");
  EXPECT_EQ(at(packet, 176), SET_SET);
  EXPECT_EQ(at(packet, 244), 268);  // nbytes
  EXPECT_EQ(at(packet, 248), 5);    // attribute index
  EXPECT_EQ(at(packet, 260), 77);   // value
  EXPECT_EQ(at(packet, 264), 0);
  EXPECT_EQ(at(packet, 268), 0);  // padding
}

class trap_layout : public ::testing::Test {
 protected:
  test_root root;
  OBJECT_T* row = nullptr;
  void SetUp() override {
    // The 1 asks for the instance to be parsed from the path, so ".3.-1" becomes the table index 3
    // and -1 that the trap tests find at bytes 180 and 184. The null list keeps the object out of
    // any list, and the fixture frees it.
    row = create_object(nullptr, 7, "/var/spool/torvek/server/registry/health/temp.3.-1", 1, 8, 2);
    ASSERT_NE(row, nullptr);
  }
  void TearDown() override { free_object(row); }
};

// The indices start at byte 260 and take 4 bytes each, so two of them put the text at 268. Its 40
// characters, the terminator and 4 more bytes end the packet at 313.
TEST_F(trap_layout, TwoIndicesAnd40CharactersAre313WithTextAt268) {
  std::string text(40, 'x');
  int indices[] = {0, 1};
  std::vector<unsigned char> packet(400, 0xEE);
  ASSERT_EQ(
      make_trap_packet(packet.data(), packet.size(), row, indices, 2, text.c_str(), 6016, false),
      313);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data()) + 116), "health/temp.3.-1");
  EXPECT_EQ(at(packet, 176), 6016);
  EXPECT_EQ(at(packet, 180), 3);
  EXPECT_EQ(at(packet, 184), -1);
  EXPECT_EQ(at(packet, 240), 2);    // index_len
  EXPECT_EQ(at(packet, 244), 313);  // nbytes
  EXPECT_EQ(at(packet, 248), 2);    // count
  EXPECT_EQ(at(packet, 260), 0);
  EXPECT_EQ(at(packet, 264), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data()) + 268), text);
  EXPECT_EQ(packet[16], 0) << "the path goes only into network interface traps";
  // Byte 308 is the terminator, 309 to 312 are the rest of the counted size, and 313 to 316 are
  // the padding after it.
  for (int i = 308; i < 317; ++i) EXPECT_EQ(packet[i], 0) << "byte " << i;
}

TEST_F(trap_layout, PathOnlyWhenAskedAndIndicesGiven) {
  int indices[] = {1};
  std::vector<unsigned char> packet(400, 0);
  ASSERT_GT(make_trap_packet(packet.data(), packet.size(), row, indices, 1, "t", 1, true), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data()) + 16), row->path);
  // The same buffer is used again and still holds the path from the call before, so the zero
  // checked next shows that the builder clears the field and does not merely skip it.
  ASSERT_GT(make_trap_packet(packet.data(), packet.size(), row, indices, 0, "t", 1, true), 0);
  EXPECT_EQ(packet[16], 0);
}

// A missing object or a count of 0 or less must drop the table index, the index count and the
// indices themselves, even though an index array is passed each time.
TEST_F(trap_layout, WithoutIndicesOnlyTheName) {
  struct {
    const char* label;
    bool with_object;
    int count;
  } cases[] = {
      {"no object", false, 2}, {"object, count 0", true, 0}, {"object, count -1", true, -1}};
  int indices[] = {0, 1};
  for (const auto& c : cases) {
    std::vector<unsigned char> packet(400, 0xEE);
    int size = make_trap_packet(packet.data(), packet.size(), c.with_object ? row : nullptr,
                                indices, c.count, "Fan failed", 6016, false);
    // With no indices the text moves up to byte 260. Its 10 characters, the terminator and 4 more
    // bytes make 275.
    EXPECT_EQ(size, 265 + 10) << c.label;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data()) + 116),
              c.with_object ? "health/temp.3.-1" : "")
        << c.label;
    EXPECT_EQ(at(packet, 180), 0) << c.label;
    EXPECT_EQ(at(packet, 240), 0) << c.label;
    EXPECT_EQ(at(packet, 248), 0) << c.label;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet.data()) + 260), "Fan failed") << c.label;
  }
}

// The packet's first word becomes the message type and is left out of the text, so offsets in the
// text are 4 lower than in the packet: the name moves from 12 to 8. The text is still 23 bytes
// long and therefore ends at packet byte 26, which is why the builders add 4 bytes of padding
// after the size they return.
TEST_F(queue_fixture, TheTextIsThePacketFromItsSenderField) {
  own_mbox = 4321;
  std::vector<unsigned char> packet(64, 0);
  int size = make_name_packet(packet.data(), packet.size(), "tvghealthd");
  ASSERT_EQ(send_packet(id, MAIL_CONNECT, packet.data(), size), 0);
  raw_message m;
  ASSERT_TRUE(raw_receive(id, 1, &m));
  EXPECT_EQ(m.type, 1);
  ASSERT_EQ(m.text.size(), 23u);
  EXPECT_EQ(at(m.text, 0), 4321);  // sender field
  EXPECT_EQ(at(m.text, 4), MAIL_CONNECT);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m.text.data()) + 8), "tvghealthd");
}

// The receive type is fixed at a process's first receive: these run in a child of their own.
TEST_F(queue_fixture, AnAgentReceivesItsProcessIdWithTypeWordAndText) {
  // The 12 bytes sent hold the sender 1 and the opcode in their first two words. queue_receive
  // returns that text length and puts the message type in front of the text, so the buffer has 4
  // bytes more than the 64 passed as the limit.
  EXPECT_EXIT(
      {
        ASSERT_TRUE(raw_send(id, getpid(), {1, 0, 0, 0, MAIL_ACK, 0, 0, 0, 0, 0, 0, 0}));
        unsigned char buffer[4 + 64] = {};
        bool ok = queue_receive(getpid(), buffer, 64, 0) == 12 &&
                  packet_get_i32(buffer, PKT_TYPE) == getpid() &&
                  packet_get_i32(buffer, PKT_MBOX) == 1 &&
                  packet_get_i32(buffer, PKT_OPCODE) == MAIL_ACK;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Two messages wait, 12 bytes for this process id and 16 bytes for type 1. Passing the queue id
// selects type 1, so the 16-byte message comes first. The second call names the process id but
// finds nothing, and the 12-byte message is the one left in the queue.
TEST_F(queue_fixture, TheDaemonReceivesMailboxOneFromThenOn) {
  EXPECT_EXIT(
      {
        raw_send(id, getpid(), std::vector<unsigned char>(12, 0));
        raw_send(id, 1, std::vector<unsigned char>(16, 0));
        unsigned char buffer[4 + 64] = {};
        bool daemon = queue_receive(id, buffer, 64, 1) == 16;      // mailbox == peer_queue: type 1
        bool fixed = queue_receive(getpid(), buffer, 64, 1) == 0;  // still type 1
        std::exit(daemon && fixed && queued(id) == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Zero means that no message came and -1 that the call failed. A text of 65 bytes against a limit
// of 64 must give the error and stay queued, so the caller does not lose it unseen.
TEST_F(queue_fixture, NoWaitEmptyGivesZeroAndTooLongIsAnErrorThatKeepsTheMessage) {
  unsigned char buffer[4 + 64] = {};
  EXPECT_EQ(queue_receive_type(id, 99, buffer, 64, 1), 0);
  ASSERT_TRUE(raw_send(id, 99, std::vector<unsigned char>(65, 1)));
  EXPECT_EQ(queue_receive_type(id, 99, buffer, 64, 1), -1);
  EXPECT_EQ(queued(id), 1);
}

// Does nothing but has to be installed: the default action of SIGALRM would end the process, and
// an ignored signal would not interrupt the wait.
void wake(int) {}

// The queue holds only type 99 while the receive waits for type 98, so nothing but the alarm after
// one second can end the call. An interrupted wait counts as no message, hence 0 and not -1.
TEST_F(queue_fixture, AnAlarmEndsTheWaitWithZeroAndLeavesTheQueueAlone) {
  ASSERT_TRUE(raw_send(id, 99, std::vector<unsigned char>(12, 0)));
  struct sigaction action {};
  action.sa_handler = wake;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  sigaction(SIGALRM, &action, &previous);
  alarm(1);
  unsigned char buffer[4 + 64] = {};
  EXPECT_EQ(queue_receive_type(id, 98, buffer, 64, 0), 0);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(queued(id), 1);
}

// The system's byte limit of a new queue.
unsigned long default_byte_limit() {
  std::string text = tvk::test::read_file("/proc/sys/kernel/msgmnb");
  return std::strtoul(text.c_str(), nullptr, 10);
}

// Works without queue_fixture, because the queue has to be created while standard error is
// captured. The test therefore removes the queue itself at the end.
TEST(Queue, CreateRaisesTheByteLimitOfTheQueueItMakes) {
  test_root root;
  ::testing::internal::CaptureStderr();
  int id = create_queue();
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_GE(id, 0) << log;
  struct msqid_ds settings {};
  ASSERT_EQ(msgctl(id, IPC_STAT, &settings), 0);
  EXPECT_EQ(settings.msg_perm.mode & 0777, 0600u);
  // Raising the limit beyond the system's needs the resource capability; without it the
  // failure is logged and the queue still used.
  if (log.find("msgctl IPC_SET failed, errno = ") == std::string::npos) {
    // With a system limit of 16384, for example, the new queue would have to allow 20480 bytes.
    EXPECT_EQ(settings.msg_qbytes, default_byte_limit() + 4096);
  } else {
    EXPECT_EQ(settings.msg_qbytes, default_byte_limit());
  }
  // open_queue must reach the same queue by its key, not make another.
  EXPECT_EQ(open_queue(), id);
  msgctl(id, IPC_RMID, nullptr);
}

// A queue the daemon made and did not remove (it was killed) is taken again, emptied: what
// it holds was meant for processes that are gone, a stop command among it perhaps.
TEST_F(queue_fixture, CreateTakesItsOwnStaleQueueEmpty) {
  // One message is for the daemon's mailbox and one for an agent's, so emptying the queue must
  // take every type. Draining only the daemon's would leave one behind and log 1 instead of 2.
  ASSERT_TRUE(raw_send(id, SMUX_MBOX, {0, 0, 0, 0, MAIL_SHUTDOWN, 0, 0, 0}));
  ASSERT_TRUE(raw_send(id, 4242, {1, 0, 0, 0, MAIL_SET, 0, 0, 0}));
  ::testing::internal::CaptureStderr();
  // Getting the same id back shows that the queue was emptied in place and not removed and made
  // anew.
  EXPECT_EQ(create_queue(), id);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(queued(id), 0);
  EXPECT_NE(log.find("queue " + std::to_string(id) + " left behind: 2 stale message(s) removed"), std::string::npos)
      << log;
  EXPECT_EQ(open_queue(), id);
}

// A queue of the package's key that another user made, or was given, or that others may
// use, is not the daemon's: whoever could write there could send the daemon its stop
// command and its agents SETs. The daemon removes it and makes its own; an agent does not
// use it.
TEST(Queue, AQueueThatIsNotTheUsersOwnIsNeverUsed) {
  // Each make function creates a queue under the package's key with one thing wrong and returns
  // its id, or a negative number on failure.
  struct {
    const char* what;
    int (*make)(key_t key);
  } cases[] = {
      {"made by another user",
       [](key_t key) {
         tvk::test::as_other_user([key] { return msgget(key, IPC_CREAT | IPC_EXCL | 0600) >= 0; });
         // Flags of 0 ask for no access, so the id is returned even where mode 0600 shuts this
         // user out.
         return msgget(key, 0);
       }},
      {"given to another user",
       [](key_t key) {
         int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
         struct msqid_ds settings {};
         msgctl(id, IPC_STAT, &settings);
         // IPC_SET changes the owner but leaves the creator in cuid, so a check of cuid alone
         // would still take this queue for the user's own.
         settings.msg_perm.uid = 65534;
         msgctl(id, IPC_SET, &settings);
         return id;
       }},
      {"open to everyone", [](key_t key) { return msgget(key, IPC_CREAT | IPC_EXCL | 0666); }},
      {"open to its group", [](key_t key) { return msgget(key, IPC_CREAT | IPC_EXCL | 0660); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_root root;
    int foreign = c.make(queue_key());
    ASSERT_GE(foreign, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open_queue(), -1);
    // The second call must fail as well but add no second line to the log, since the count below
    // expects exactly one for this queue.
    EXPECT_EQ(open_queue(), -1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tvk::test::count_of(log, "open_queue: queue " + std::to_string(foreign) + " is not the SMUX daemon's"), 1)
        << log;
    ::testing::internal::CaptureStderr();
    int id = create_queue();
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_GE(id, 0) << log;
    EXPECT_NE(id, foreign);
    EXPECT_NE(log.find("create_queue: queue " + std::to_string(foreign)), std::string::npos) << log;
    EXPECT_NE(log.find("is not this user's: removed"), std::string::npos) << log;
    struct msqid_ds settings {};
    // The old id must be dead, not just unused, or processes that still hold it could go on
    // sending to it.
    EXPECT_EQ(msgctl(foreign, IPC_STAT, &settings), -1) << "the foreign queue is still there";
    ASSERT_EQ(msgctl(id, IPC_STAT, &settings), 0);
    EXPECT_EQ(settings.msg_perm.uid, geteuid());
    EXPECT_EQ(settings.msg_perm.cuid, geteuid());
    EXPECT_EQ(settings.msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(open_queue(), id);
    // Its maker cannot send to the new one.
    key_t key = queue_key();
    // The block has the layout msgsnd expects, a long type and then the text. The send must fail
    // on the new queue's mode 0600, and the count afterwards confirms that no stop command
    // arrived.
    EXPECT_FALSE(tvk::test::as_other_user([key] {
      struct {
        long type;
        char text[8];
      } stop = {SMUX_MBOX, {0, 0, 0, 0, MAIL_SHUTDOWN, 0, 0, 0}};
      return msgsnd(msgget(key, 0), &stop, sizeof stop.text, IPC_NOWAIT) == 0;
    }));
    EXPECT_EQ(queued(id), 0);
    // The next round creates its queue with IPC_EXCL, so this one is removed before the loop goes
    // on.
    msgctl(id, IPC_RMID, nullptr);
  }
}

TEST(Queue, OpenFailsWithoutTheDaemonsQueue) {
  test_root root;
  EXPECT_EQ(open_queue(), -1);
  // init_ipc reports the failure as 0, unlike open_queue, which gives -1.
  EXPECT_EQ(init_ipc(), 0);
}

TEST_F(queue_fixture, ReceiveFailsOnceTheQueueIsRemoved) {
  EXPECT_EQ(remove_queue(id), 0);
  unsigned char buffer[4 + 64] = {};
  // The receive is allowed to wait, yet it must return an error at once: on a removed queue no
  // message can ever come.
  EXPECT_EQ(queue_receive_type(id, 1, buffer, 64, 0), -1);
  id = -1;
}

// The limit is lowered to 64 bytes and 60 are filled, so only 4 are free and the header alone does
// not fit. Lowering the limit needs no privilege, which lets the test run for an ordinary user.
TEST_F(queue_fixture, ASendToAFullQueueGivesUpAfterTheBoundAndSaysWhichQueue) {
  struct msqid_ds settings {};
  ASSERT_EQ(msgctl(id, IPC_STAT, &settings), 0);
  settings.msg_qbytes = 64;
  ASSERT_EQ(msgctl(id, IPC_SET, &settings), 0);
  ASSERT_TRUE(raw_send(id, 99, std::vector<unsigned char>(60, 0)));
  setenv("TVK_QUEUE_SEND_TIMEOUT_MS", "300", 1);
  EXPECT_EQ(queue_send_timeout_ms(), 300);

  std::vector<unsigned char> packet(16, 0);
  // Stands for an alarm the caller had already set. The send must give up by its own bound of 300
  // ms and leave this one running, so at least 18 of the 20 seconds have to remain.
  alarm(20);
  ::testing::internal::CaptureStderr();
  auto began = std::chrono::steady_clock::now();
  int result = send_packet(id, MAIL_ACK, packet.data(), PACKET_HEADER_SIZE);
  auto spent = std::chrono::steady_clock::now() - began;
  std::string log = ::testing::internal::GetCapturedStderr();
  unsigned left = alarm(0);
  unsetenv("TVK_QUEUE_SEND_TIMEOUT_MS");

  EXPECT_EQ(result, -1);
  EXPECT_GE(spent, std::chrono::milliseconds(300));
  EXPECT_LT(spent, std::chrono::milliseconds(3000));
  EXPECT_NE(log.find("queue " + std::to_string(id) + " is full, message dropped after 300 ms\n"),
            std::string::npos)
      << log;
  EXPECT_GE(left, 18u) << "the alarm is put back with what was left";
  // Only the 60-byte filler is left; the dropped message must not slip in later.
  EXPECT_EQ(queued(id), 1);
}

// The variable is cleared first because the environment may already carry it. A value that is not
// a number, such as "soon", counts as unset and gives 10000 ms again.
TEST(Queue, SendTimeoutDefaultsToTenSeconds) {
  unsetenv("TVK_QUEUE_SEND_TIMEOUT_MS");
  EXPECT_EQ(queue_send_timeout_ms(), 10000);
  setenv("TVK_QUEUE_SEND_TIMEOUT_MS", "soon", 1);
  EXPECT_EQ(queue_send_timeout_ms(), 10000);
  unsetenv("TVK_QUEUE_SEND_TIMEOUT_MS");
}

// queue_send takes the message type from the packet's first word, so it has to be set here. It
// returns the number of bytes sent, where send_packet returns 0 for success.
TEST_F(queue_fixture, ASendWithRoomIsNotDelayed) {
  std::vector<unsigned char> packet(16, 0);
  packet_put_i32(packet.data(), PKT_TYPE, SMUX_MBOX);
  alarm(20);
  EXPECT_EQ(queue_send(id, packet.data(), PACKET_HEADER_SIZE), PACKET_HEADER_SIZE);
  // alarm(0) returns the seconds that were left, so one value shows both that the send did not
  // wait and that the caller's alarm survived it.
  EXPECT_GE(alarm(0), 19u);
}

}  // namespace
