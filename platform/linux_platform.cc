// The Linux platform's process side: construction, the end handler and
// the signals that restore the terminal, error numbers, the program's own
// path, and commands. Files are in linux_files.cc, the console in
// linux_console.cc.
#include "platform/linux_platform.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/fatal.h"
#include "common/messages.h"
#include "platform/linux_io.h"

namespace kx7 {
namespace {

// The end handler and the signal handlers have no context argument; this
// is how they find the terminal to restore. Set by install().
LinuxPlatform* g_installed = nullptr;

[[noreturn]] void default_end(EndKind kind, int code, const char* message) {
  if (g_installed != nullptr) g_installed->restore_terminal();
  switch (kind) {
    case EndKind::fatal_error:
      if (g_installed != nullptr) {
        g_installed->write_text(Stream::err, kFatalPrefix);
        g_installed->write_text(Stream::err, message);
        g_installed->write_text(Stream::err, "\n");
      } else {
        write_all(2, kFatalPrefix);
        write_all(2, message);
        write_all(2, "\n");
      }
      break;
    case EndKind::out_of_memory:
      write_all(1, kMsgInternalError);
      code = kExitOutOfMemory;
      break;
    case EndKind::exit:
      break;
  }
  std::exit(code);
}

// The signal again with its default action. Blocked while its handler runs:
// delivered as the handler returns or unblocks it.
void raise_with_default_action(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE: the terminal back, then the default
// death by the same signal, so the parent sees how the program ended.
void on_ending_signal(int signal_number) {
  if (g_installed != nullptr) g_installed->restore_terminal();
  raise_with_default_action(signal_number);
}

void install_handler(int signal_number, void (*handler)(int)) {
  struct sigaction previous;
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;  // nohup and friends keep theirs
  struct sigaction action = {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// Ctrl-Z: the terminal back while stopped, key mode again when continued.
void on_stop_signal(int signal_number) {
  int saved_errno = errno;
  bool resume = g_installed != nullptr && g_installed->terminal_changed();
  if (g_installed != nullptr) g_installed->restore_terminal();
  raise_with_default_action(signal_number);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  install_handler(signal_number, on_stop_signal);
  if (resume) g_installed->reapply_terminal();
  errno = saved_errno;
}

}  // namespace

int dos_error_number(int host_errno) {
  switch (host_errno) {
    case ENOENT:
    case ENOTDIR:
      return kErrNotFound;
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY:
      return kErrAccessDenied;
    case EBADF:
      return kErrBadHandle;
    case ENOMEM:
      return kErrNoMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EROFS:
      return kErrWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kErrDriveNotReady;
    case EIO:
    default:
      return kErrDevice;
  }
}

bool own_file_path(const char* argv0, char* out, size_t capacity) {
  if (capacity == 0) return false;
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) {
    size_t n = std::strlen(argv0);
    if (n + 1 > capacity) return false;
    std::memcpy(out, argv0, n + 1);
    return true;
  }
  ssize_t n = readlink("/proc/self/exe", out, capacity - 1);
  if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) return false;
  out[n] = '\0';
  return true;
}

LinuxPlatform::~LinuxPlatform() {
  release_created_file();
  restore_terminal();
  if (g_installed == this) g_installed = nullptr;
}

void LinuxPlatform::install() {
  ensure_console();
  g_installed = this;
  set_end_handler(default_end);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    install_handler(signal_number, on_ending_signal);
  }
  install_handler(SIGTSTP, on_stop_signal);
}

int LinuxPlatform::fail(int host_errno) {
  error_number = dos_error_number(host_errno);
  return -1;
}

// --- Commands. ---

// Runs `exec` in a child with the terminal as it was found and waits. Like
// system(), the program itself ignores Ctrl-C and Ctrl-\ while it waits;
// the child gets them as they were.
void LinuxPlatform::run_child(void (*exec)(const void*), const void* context) {
  restore_terminal();
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_interrupt, old_quit;
  sigaction(SIGINT, &ignore, &old_interrupt);
  sigaction(SIGQUIT, &ignore, &old_quit);
  pid_t child = fork();
  if (child == 0) {
    sigaction(SIGINT, &old_interrupt, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    exec(context);
    _exit(127);
  }
  if (child < 0) {
    fail(errno);
  } else {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &old_interrupt, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
}

namespace {

struct InterpreterCall {
  const char* comspec;
  const char* command;
};

void exec_interpreter(const void* context) {
  const auto* call = static_cast<const InterpreterCall*>(context);
  char switch_c[] = "/c";
  char* argv[] = {const_cast<char*>(call->comspec), switch_c, const_cast<char*>(call->command),
                  nullptr};
  // COMSPEC names a file; a bare name is looked up in PATH.
  if (std::strchr(call->comspec, '/') != nullptr) {
    execv(call->comspec, argv);
  } else {
    execvp(call->comspec, argv);
  }
}

}  // namespace

void LinuxPlatform::run_command(const char* command) {
  if (std::strlen(command) > kMaxCommandLength) return;
  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr || comspec[0] == '\0') {
    // No DOS interpreter: the host carries out the setup program's two
    // command lines itself, and nothing else.
    run_setup_command(command);
    return;
  }
  InterpreterCall call = {comspec, command};
  run_child(exec_interpreter, &call);
}

}  // namespace kx7
