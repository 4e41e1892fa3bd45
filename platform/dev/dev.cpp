// The device seam: the table of open simulated devices and the calls that dispatch to
// their simulators or to the real device.
#include "platform/dev/dev.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dev/image.h"
#include "platform/dev/sim.h"
#include "platform/dev/state_file.h"
#include "platform/root.h"

namespace tvk {

namespace {

struct open_device {
  int fd = -1;
  const dev_driver* driver = nullptr;
  std::string path;    // the state file or image, rooted; empty: none (the driver's defaults)
  std::string device;  // name under /dev
  dev_t st_dev = 0;
  ino_t st_ino = 0;
};

std::mutex devices_lock;
std::vector<open_device> devices;

// The simulated device behind fd. A descriptor closed behind the seam's back and reused
// for another file no longer matches its inode and is forgotten.
bool find_device(int fd, open_device* out) {
  std::lock_guard lock(devices_lock);
  for (auto it = devices.begin(); it != devices.end(); ++it) {
    if (it->fd != fd) continue;
    struct stat st{};
    if (fstat(fd, &st) != 0 || st.st_dev != it->st_dev || st.st_ino != it->st_ino) {
      devices.erase(it);
      return false;
    }
    *out = *it;
    return true;
  }
  return false;
}

constexpr std::string_view dev_prefix = "/dev/";

int read_at(const void* context, std::uint64_t offset, void* out, std::size_t n) {
  int fd = *static_cast<const int*>(context);
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return 0;
}

int fail(int err) {
  errno = err;
  return -1;
}

// The state one request of a simulated device works on: its file, read under the file's
// lock, or for a device without one the empty state of its defaults (changes are dropped).
struct request_state {
  state_file file;
  bool from_file = false;
  dev_state defaults;

  dev_state& state() { return from_file ? file.state : defaults; }
};

int request_begin(const std::string& path, request_state* r) {
  r->from_file = !path.empty();
  return r->from_file ? state_file_begin(path, &r->file) : 0;
}

int request_end(request_state* r, int err) {
  return r->from_file ? state_file_end(&r->file, err) : err;
}

// "absent = yes": the device's state says it is not there.
bool absent(const dev_state& state, std::string_view device) {
  return state_is_flag(dev_setting(state, device, "absent"));
}

// "fail = yes" (EIO) or "fail = N" (errno N): every request fails; 0 when the device works.
int failure(const dev_state& state, std::string_view device) {
  std::string_view why = dev_setting(state, device, "fail");
  std::int64_t code = 0;
  if (state_is_flag(why)) return EIO;
  if (state_int(why, &code) != 0 || code < 0 || code > 4095) return 0;
  return static_cast<int>(code);
}

// The simulator that answers the device in this state; nullptr when its driver picks one
// from the state and the state names none it knows.
dev_ioctl_fn simulator(const dev_driver& driver, const dev_state& state, std::string_view device) {
  return driver.select != nullptr ? driver.select(state, device) : driver.ioctl;
}

// Opens a simulated device on its state (the rooted file path, or none for a device
// answering its defaults) and remembers it.
int open_simulated(const dev_driver* driver, std::string_view device, const std::string& path,
                   int flags) {
  int fd = path.empty() ? memfd_create("tvkdev", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0)
                        : ::open(path.c_str(), O_RDONLY | (flags & O_CLOEXEC));
  if (fd < 0) return -1;
  struct stat st{};
  int err = fstat(fd, &st) != 0 ? errno : 0;
  // A device its state marks absent is not there, and one whose driver is chosen by the
  // state needs a driver the seam knows. A state that cannot be read yet opens: its
  // requests fail (EIO) until it is mended.
  if (err == 0 && driver->kind == dev_kind::state) {
    request_state r;
    if (request_begin(path, &r) == 0) {
      if (absent(r.state(), device))
        err = ENOENT;
      else if (driver->select != nullptr && simulator(*driver, r.state(), device) == nullptr)
        err = ENXIO;
      request_end(&r, 0);
    }
  }
  if (err != 0) {
    ::close(fd);
    return fail(err);
  }
  std::lock_guard lock(devices_lock);
  std::erase_if(devices, [fd](const open_device& d) { return d.fd == fd; });
  devices.push_back({.fd = fd,
                     .driver = driver,
                     .path = path,
                     .device = std::string(device),
                     .st_dev = st.st_dev,
                     .st_ino = st.st_ino});
  return fd;
}

}  // namespace

std::string_view dev_setting(const dev_state& state, std::string_view device,
                             std::string_view key) {
  int own = state_section(state, "device", device);
  if (own >= 0 && state_next_entry(state, own, key) >= 0) return state_get(state, own, key);
  return state_get(state, state_section(state, "device", ""), key);
}

int state_file_begin(const std::string& path, state_file* file) {
  struct stat st{};
  // Never open anything but a regular file here: the real /dev/port is one stat away.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ENXIO;
  file->writable = true;
  file->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (file->fd < 0 && (errno == EACCES || errno == EROFS)) {
    file->writable = false;
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (file->fd < 0) return ENXIO;
  int err = 0;
  while (flock(file->fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    err = EIO;
    break;
  }
  std::string text;
  if (err == 0 && (fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                   static_cast<std::uint64_t>(st.st_size) > STATE_MAX_FILE))
    err = EIO;
  if (err == 0) {
    text.resize(static_cast<std::size_t>(st.st_size));
    if (read_at(&file->fd, 0, text.data(), text.size()) != 0) err = EIO;
  }
  if (err == 0 && state_parse(text, &file->state, nullptr) != 0) err = EIO;
  if (err != 0) {
    ::close(file->fd);
    file->fd = -1;
  }
  return err;
}

int state_file_end(state_file* file, int err) {
  if (file->fd < 0) return err ? err : EIO;
  if (file->state.changed) {
    int wrote = 0;
    if (!file->writable) {
      wrote = EROFS;
    } else {
      // New text first, then the cut: the file is never seen empty.
      std::string text = state_text(file->state);
      std::size_t done = 0;
      while (wrote == 0 && done < text.size()) {
        ssize_t n = ::pwrite(file->fd, text.data() + done, text.size() - done,
                             static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) wrote = EIO;
        else done += static_cast<std::size_t>(n);
      }
      if (wrote == 0 && ftruncate(file->fd, static_cast<off_t>(text.size())) != 0) wrote = EIO;
    }
    if (err == 0) err = wrote;
  }
  ::close(file->fd);  // releases the lock
  file->fd = -1;
  return err;
}

std::span<std::uint8_t> dev_mapped(const dev_call& call, std::uint32_t slot, std::size_t want) {
  for (const auto& b : call.buffers)
    if (b.slot == slot && b.data != nullptr && b.size >= want)
      return {static_cast<std::uint8_t*>(b.data), want};
  return {};
}

int dev_open(const char* path, int flags) {
  std::string real = rooted(path);
  std::string_view name(path);
  const dev_driver* driver = dev_find_driver(name);
  std::string_view device = driver != nullptr ? name.substr(dev_prefix.size()) : name;
  struct stat st{};
  if (::stat(real.c_str(), &st) != 0) {
    if (driver == nullptr) return ::open(real.c_str(), flags, 0);
    if (driver->kind != dev_kind::state || driver->fallback == dev_fallback::none) return -1;
    if (driver->fallback == dev_fallback::defaults) return open_simulated(driver, device, {}, flags);
    std::string shared = rooted(std::string(driver->shared));
    if (::stat(shared.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(ENOENT);
    return open_simulated(driver, device, shared, flags);
  }
  if (S_ISREG(st.st_mode) && name.starts_with(dev_prefix)) {
    if (driver == nullptr) return fail(ENXIO);
    return open_simulated(driver, device, real, flags);
  }
  if (driver != nullptr && driver->simulated_only) return fail(EACCES);
  return ::open(real.c_str(), flags, 0);
}

int dev_close(int fd) {
  {
    std::lock_guard lock(devices_lock);
    std::erase_if(devices, [fd](const open_device& d) { return d.fd == fd; });
  }
  return ::close(fd);
}

int dev_ioctl(int fd, unsigned long request, void* block, std::size_t size,
              std::span<const dev_buffer> buffers) {
  open_device dev;
  if (!find_device(fd, &dev)) return ::ioctl(fd, request, block);
  const dev_driver& driver = *dev.driver;
  if (driver.kind != dev_kind::state || (driver.ioctl == nullptr && driver.select == nullptr))
    return fail(ENOTTY);
  for (;;) {
    request_state r;
    int err = request_begin(dev.path, &r);
    if (err != 0) return fail(err);
    dev_state& state = r.state();
    // A device that went away since the open is gone, as a removed file is.
    err = absent(state, dev.device) ? ENXIO : failure(state, dev.device);
    dev_ioctl_fn answer = err == 0 ? simulator(driver, state, dev.device) : nullptr;
    if (err == 0 && answer == nullptr) err = driver.select != nullptr ? ENXIO : ENOTTY;
    if (err != 0) return fail(request_end(&r, err));
    dev_call call{.device = dev.device,
                  .request = request,
                  .block = {static_cast<std::uint8_t*>(block), block ? size : 0},
                  .buffers = buffers,
                  .state = state};
    int answered = answer(call);
    if (answered != DEV_WAIT) {
      err = request_end(&r, answered);
      return err != 0 ? fail(err) : call.result;
    }
    if (int ended = request_end(&r, 0); ended != 0) return fail(ended);
    constexpr struct timespec pause{.tv_sec = 0, .tv_nsec = 20'000'000};
    if (nanosleep(&pause, nullptr) != 0) return fail(EINTR);
  }
}

ssize_t dev_pread(int fd, void* buffer, std::size_t size, off_t offset) {
  open_device dev;
  if (!find_device(fd, &dev)) return ::pread(fd, buffer, size, offset);
  if (dev.driver->kind != dev_kind::image || offset < 0) return fail(EINVAL);
  struct stat st{};
  if (fstat(fd, &st) != 0) return -1;
  int err = image_read(read_at, &fd, static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::uint64_t>(offset), buffer, size);
  if (err != 0) return fail(err);
  return static_cast<ssize_t>(size);
}

}  // namespace tvk
