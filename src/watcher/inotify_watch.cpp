/*
 * Turns inotify events on a folder tree into queued messages that another thread takes out with a
 * timeout. create() opens the descriptors, add() registers the folders and start() runs the reader
 * thread, in that order, because the descriptor-to-path map has no lock and belongs to the reader
 * once it runs. The reader sleeps in poll() until inotify or the wake eventfd is ready;
 * handle_events() then translates the buffer and extends the watch to folders that appear. The
 * channel is closed when the reader ends or the object is destroyed, which tells the receiver that
 * nothing more will come.
 */
#include "watcher/inotify_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "watcher/visited_folders.h"

namespace sealbook {

namespace fs = std::filesystem;

void WatchChannel::push(WatchMessage message) {
  {
    std::lock_guard lock(mutex_);
    // A message that arrives after close() is dropped, so the queue can only shrink from then on.
    if (closed_) return;
    queue_.push_back(std::move(message));
  }
  // Notified after the lock is released, so the woken waiter does not run straight into a held
  // mutex.
  ready_.notify_one();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Messages queued before close() are still handed out: with two left, a closed channel answers
// Message, Message, then Closed. `out` is written only for Message.
WatchChannel::Wait WatchChannel::wait_for(std::chrono::milliseconds timeout, WatchMessage& out) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Wait::Message;
  }
  return closed_ ? Wait::Closed : Wait::Timeout;
}

namespace {

// IN_MODIFY is absent, so writes in progress raise nothing. IN_CREATE is needed for new folders:
// inotify does not cover sub-folders, so each must get a watch of its own.
constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

std::string join(const std::string& folder, const char* name) {
  return (fs::path(folder) / name).string();
}

}  // namespace

std::variant<std::unique_ptr<InotifyWatch>, std::string> InotifyWatch::create(
    std::shared_ptr<WatchChannel> channel) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return "Failed to create watcher: " + std::string(std::strerror(errno));
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    // close() may overwrite errno, so the eventfd failure is saved first.
    int err = errno;
    ::close(fd);
    return "Failed to create watcher: " + std::string(std::strerror(err));
  }
  return std::unique_ptr<InotifyWatch>(new InotifyWatch(fd, wake, std::move(channel)));
}

InotifyWatch::InotifyWatch(int inotify_fd, int wake_fd, std::shared_ptr<WatchChannel> channel)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), channel_(std::move(channel)) {}

// The order matters: the eventfd write ends the reader's poll(), the join waits until the reader
// no longer uses the descriptors, and only then are they closed. Without start() there is no
// thread to join.
InotifyWatch::~InotifyWatch() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  ::close(inotify_fd_);
  ::close(wake_fd_);
  channel_->close();
}

std::optional<std::string> InotifyWatch::add(const std::string& folder, bool recursive) {
  recursive_ = recursive;
  root_ = folder;
  return add_tree(folder, true, nullptr);
}

void InotifyWatch::start() { reader_ = std::thread([this] { read_loop(); }); }

// Adds a watch on `folder` and, when recursive, on every folder below it. Each folder once,
// symlinked folders skipped. Files met on the way are reported through `found_files` (a folder
// that appeared while watching may already hold files that no event will announce).
std::optional<std::string> InotifyWatch::add_tree(const std::string& folder, bool is_root,
                                                  std::vector<std::string>* found_files) {
  VisitedFolders visited;
  std::vector<std::string> pending = {folder};
  bool first = true;
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) continue;
    if (!visited.enter(info)) {
      // The chosen folder was checked before; here it can only have turned into the root since.
      if (first && is_root) return "Failed to watch path: the folder is the file system root";
      continue;
    }
    // The chosen folder itself may be a symlink; folders below it are not followed.
    uint32_t mask = kFolderMask | IN_ONLYDIR | (first && is_root ? 0u : static_cast<uint32_t>(IN_DONT_FOLLOW));
    int wd = inotify_add_watch(inotify_fd_, dir.c_str(), mask);
    if (wd < 0) {
      if (first) return "Failed to watch path: " + std::string(std::strerror(errno));
      continue;  // a sub-folder that vanished or cannot be read: watch the rest
    }
    // The watch is set before the folder is listed, so a file arriving in between is caught by an
    // event, by the listing or by both. For a folder already watched inotify returns the same
    // descriptor, and this assignment then replaces the path it had before a rename.
    folders_[wd] = dir;
    if (first && is_root) root_wd_ = wd;
    first = false;
    if (!recursive_) break;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code sec;
      auto status = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path().string());
      } else if (found_files && fs::is_regular_file(status)) {
        found_files->push_back(it->path().string());
      }
    }
  }
  return std::nullopt;
}

void InotifyWatch::read_loop() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  while (true) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      channel_->push({WatchMessage::Kind::Error, {}, std::strerror(errno)});
      break;
    }
    // Checked before the inotify descriptor is read, so a release ends the loop even while events
    // are still waiting.
    if (fds[1].revents) break;  // released
    ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      channel_->push({WatchMessage::Kind::Error, {}, std::strerror(errno)});
      break;
    }
    handle_events(buffer, static_cast<size_t>(n));
    if (root_wd_ < 0) break;  // the watched folder itself is gone
  }
  reader_alive_ = false;
  channel_->close();
}

void InotifyWatch::handle_events(const char* buffer, size_t length) {
  // A move inside the watched tree shows as MOVED_FROM then MOVED_TO with one cookie: that is a
  // rename, not a new file. A MOVED_TO without its pair came from outside: a new file.
  std::unordered_map<uint32_t, std::string> moved_from;
  // The map has no order; this list keeps the order of departure for the Remove messages at the
  // end.
  std::vector<uint32_t> moved_order;
  for (size_t offset = 0; offset < length;) {
    const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + offset);
    // Events vary in size: the fixed part is 16 bytes, so one whose padded name takes len = 16
    // moves the offset by 32.
    offset += sizeof(struct inotify_event) + ev->len;
    // The overflow event carries descriptor -1, so it must be handled before the folder lookup,
    // which would skip it.
    if (ev->mask & IN_Q_OVERFLOW) {
      channel_->push({WatchMessage::Kind::Error, {}, "event queue overflowed; some changes were missed"});
      continue;
    }
    auto folder = folders_.find(ev->wd);
    if (folder == folders_.end()) continue;
    if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
      // The -1 makes read_loop() stop, but only after the rest of this buffer has been turned into
      // messages.
      if (ev->wd == root_wd_ && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) root_wd_ = -1;
      // IN_IGNORED is the last event of a descriptor, so the entry stays until then.
      if (ev->mask & IN_IGNORED) folders_.erase(folder);
      continue;
    }
    if (ev->len == 0) continue;
    const std::string path = join(folder->second, ev->name);
    const bool is_dir = ev->mask & IN_ISDIR;

    if (ev->mask & IN_MOVED_FROM) {
      moved_from[ev->cookie] = path;
      moved_order.push_back(ev->cookie);
      continue;
    }
    if (ev->mask & IN_MOVED_TO) {
      auto pair = moved_from.find(ev->cookie);
      if (pair != moved_from.end()) {
        // The watch loop imports on Create only, so a rename inside the tree, told as Modify for
        // the old and the new path, starts no import.
        channel_->push({WatchMessage::Kind::Modify, {pair->second}, {}});
        channel_->push({WatchMessage::Kind::Modify, {path}, {}});
        moved_from.erase(pair);
        if (is_dir && recursive_) add_tree(path, false, nullptr);
        continue;
      }
      channel_->push({WatchMessage::Kind::Create, {path}, {}});
      if (is_dir && recursive_) {
        std::vector<std::string> files;
        add_tree(path, false, &files);
        for (auto& f : files) channel_->push({WatchMessage::Kind::Create, {std::move(f)}, {}});
      }
      continue;
    }
    if (ev->mask & IN_CLOSE_WRITE) {
      channel_->push({WatchMessage::Kind::Create, {path}, {}});
    } else if ((ev->mask & IN_CREATE) && is_dir) {
      channel_->push({WatchMessage::Kind::Create, {path}, {}});
      if (recursive_) {
        std::vector<std::string> files;
        add_tree(path, false, &files);
        for (auto& f : files) channel_->push({WatchMessage::Kind::Create, {std::move(f)}, {}});
      }
    } else if (ev->mask & IN_DELETE) {
      channel_->push({WatchMessage::Kind::Remove, {path}, {}});
    }
  }
  // Departures still unpaired at the end of the buffer are told as removals.
  for (uint32_t cookie : moved_order) {
    auto it = moved_from.find(cookie);
    if (it != moved_from.end()) channel_->push({WatchMessage::Kind::Remove, {it->second}, {}});
  }
}

}  // namespace sealbook
