#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/process.h"
#include "platform/win32_text.h"

namespace airtrove::platform {

// The pipe is a named pipe whose read end allows overlapped reads, so that a blocked read can be
// ended at once; the write end is a plain handle that each tool receives as standard output and
// error.
struct Pipe::State {
  UniqueHandle readEnd;
  UniqueHandle writeEnd;
  UniqueHandle interrupt;  // manual-reset: set by InterruptReads
  UniqueHandle readDone;   // manual-reset: the overlapped read's event
  char held = 0;           // a byte that WaitForData read ahead
  bool holding = false;
  bool ended = false;  // every write end is closed

  // Reads at most size bytes into buffer, waiting until at least one has arrived. Returns the
  // count, 0 at the end, on a failure or when interrupted.
  size_t ReadSome(char* buffer, DWORD size);
};

size_t Pipe::State::ReadSome(char* buffer, DWORD size) {
  if (ended || !readEnd) return 0;
  if (WaitForSingleObject(interrupt.get(), 0) == WAIT_OBJECT_0) return 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = readDone.get();
  ResetEvent(readDone.get());
  DWORD count = 0;
  if (!ReadFile(readEnd.get(), buffer, size, nullptr, &overlapped)) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      ended = error == ERROR_BROKEN_PIPE;
      return 0;
    }
    HANDLE events[2] = {readDone.get(), interrupt.get()};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(readEnd.get(), &overlapped);
    }
  }
  // After a cancel the read may still have completed with bytes: they are delivered.
  if (!GetOverlappedResult(readEnd.get(), &overlapped, &count, TRUE)) {
    ended = GetLastError() == ERROR_BROKEN_PIPE;
    return 0;
  }
  return count;
}

Pipe::Pipe() : state_(std::make_unique<State>()) {}

Pipe::~Pipe() {
  CloseWriteEnd();
  CloseReadEnd();
}

bool Pipe::Open() {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\airtrove-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
  UniqueHandle readEnd(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr));
  if (!readEnd) return false;
  UniqueHandle writeEnd(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!writeEnd) return false;
  UniqueHandle interrupt(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!interrupt || !readDone) return false;
  state_->readEnd = std::move(readEnd);
  state_->writeEnd = std::move(writeEnd);
  state_->interrupt = std::move(interrupt);
  state_->readDone = std::move(readDone);
  state_->holding = false;
  state_->ended = false;
  return true;
}

bool Pipe::WaitForData() {
  if (state_->holding || state_->ended) return true;
  if (!state_->readEnd) return false;
  size_t count = state_->ReadSome(&state_->held, 1);
  state_->holding = count == 1;
  if (state_->holding || state_->ended) return true;
  return false;
}

size_t Pipe::Read(char* buffer, size_t size) {
  if (size == 0) return 0;
  DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
  if (!state_->holding) return state_->ReadSome(buffer, ask);
  buffer[0] = state_->held;
  state_->holding = false;
  size_t count = 1;
  // Whatever else has arrived comes along, without waiting for more.
  DWORD available = 0;
  if (ask > 1 && PeekNamedPipe(state_->readEnd.get(), nullptr, 0, nullptr, &available, nullptr) &&
      available > 0) {
    count += state_->ReadSome(buffer + 1, std::min<DWORD>(available, ask - 1));
  }
  return count;
}

void Pipe::InterruptReads() {
  if (state_->interrupt) SetEvent(state_->interrupt.get());
}

size_t Pipe::Unread() const {
  DWORD available = 0;
  if (!state_->readEnd ||
      !PeekNamedPipe(state_->readEnd.get(), nullptr, 0, nullptr, &available, nullptr)) {
    available = 0;
  }
  return available + (state_->holding ? 1 : 0);
}

void Pipe::CloseWriteEnd() { state_->writeEnd.reset(); }

void Pipe::CloseReadEnd() {
  state_->readEnd.reset();
  state_->interrupt.reset();
  state_->readDone.reset();
  state_->holding = false;
}

struct ChildProcess::State {
  UniqueHandle process;
  UniqueHandle job;  // kill-on-close: holds the tool and everything it starts
  DWORD id = 0;
};

namespace {

// An inheritable copy of handle, for a child's standard handles.
UniqueHandle InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return UniqueHandle(copy);
}

// A job object that kills every process in it when its last handle closes: when the tool is
// terminated, and when this program ends in any way.
UniqueHandle KillOnCloseJob() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return {};
  }
  return job;
}

}  // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  if (state_->process) {
    Terminate();
    Finish();
  }
}

// MPlayer for Windows writes its audio to files only: no tool of the program's writes to its
// standard output, so children are not joined by pipes here.
std::string StandardOutputFileName() { return {}; }

bool ChildProcess::Start(const std::string& commandLine, const Pipe* output,
                         const std::string& workingDirectory, const ChildStreams& streams) {
  if (streams.input != nullptr || streams.output != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input) return false;
  UniqueHandle outputCopy = InheritableCopy(output != nullptr ? output->state_->writeEnd.get()
                                                              : GetStdHandle(STD_OUTPUT_HANDLE));
  UniqueHandle errorCopy;
  if (output == nullptr) errorCopy = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
  HANDLE outputHandle = outputCopy ? outputCopy.get() : nullptr;
  HANDLE errorHandle = output != nullptr ? outputHandle : (errorCopy ? errorCopy.get() : nullptr);

  // Only these handles reach the child, whatever else of ours is inheritable.
  std::vector<HANDLE> inherited = {input.get()};
  if (outputHandle != nullptr) inherited.push_back(outputHandle);
  if (errorHandle != nullptr && errorHandle != outputHandle) inherited.push_back(errorHandle);

  SIZE_T attributeSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<unsigned char> attributeStore(attributeSize);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStore.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize)) return false;
  struct AttributeListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListEnd() { DeleteProcThreadAttributeList(list); }
  } attributeListEnd{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return false;
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = outputHandle;
  startup.StartupInfo.hStdError = errorHandle;
  startup.lpAttributeList = attributes;

  UniqueHandle job = KillOnCloseJob();
  if (!job) return false;

  std::wstring command = Widen(commandLine);
  std::wstring folder = Widen(workingDirectory);
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
    return false;
  }
  UniqueHandle process(started.hProcess);
  UniqueHandle thread(started.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    DWORD error = GetLastError();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    SetLastError(error);
    return false;
  }
  ResumeThread(thread.get());
  state_->process = std::move(process);
  state_->job = std::move(job);
  state_->id = started.dwProcessId;
  return true;
}

void ChildProcess::LowerPriority() {
  if (state_->process) SetPriorityClass(state_->process.get(), BELOW_NORMAL_PRIORITY_CLASS);
}

bool ChildProcess::Wait(int milliseconds) {
  if (!state_->process) return true;
  return WaitForSingleObject(state_->process.get(), static_cast<DWORD>(milliseconds)) ==
         WAIT_OBJECT_0;
}

void ChildProcess::Terminate() {
  if (!state_->process) return;
  // The whole job: the tool and whatever it started.
  if (!state_->job || !TerminateJobObject(state_->job.get(), 1)) {
    TerminateProcess(state_->process.get(), 1);
  }
}

uint32_t ChildProcess::Finish() {
  if (!state_->process) return 0;
  WaitForSingleObject(state_->process.get(), INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(state_->process.get(), &exitCode);
  state_->process.reset();
  state_->job.reset();  // ends whatever the tool left running
  state_->id = 0;
  return exitCode;
}

bool ChildProcess::Running() const { return static_cast<bool>(state_->process); }

int ChildProcess::Id() const { return static_cast<int>(state_->id); }

}  // namespace airtrove::platform
