/*
 * Renders a document by running a separate program for it: the input goes to its standard input,
 * the PDF comes from its standard output, progress and diagnostics from its standard error.
 * render() takes a turn and a scratch directory, then run() spawns the child, exchanges data with
 * it and reaps it, under one deadline for both steps. Outcome carries the result along; a
 * time-out, an oversized PDF or a refusal of memory is noted there first and thrown only once the
 * child has been killed and reaped.
 */
#include "pdf_renderer.h"

#include "api_error.h"
#include "service_config.h"
#include "service_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

namespace tabulon::service {

namespace {

constexpr std::size_t kMaxPdfBytes = 512ull * 1024 * 1024;
constexpr std::size_t kMaxDiagnosticBytes = 16 * 1024;
// Room for the few small files a renderer may write in its temporary directory (font caches).
constexpr rlim_t kMaxFileBytes = 64ull * 1024 * 1024;
// Lines of the renderer's standard error that tell how far it has come; any other line is a
// diagnostic.
constexpr std::string_view kProgressPrefix = "progress ";

// Returns the error for the caller to throw. The reason goes to the log alone; the client gets a
// fixed text.
ApiError unavailable(const std::string &why)
{
    ServiceLog::error("PDF renderer unavailable: " + why);
    return {503, "PDF_RENDERER_UNAVAILABLE", "The PDF renderer is unavailable"};
}

ApiError failed(const std::string &why)
{
    ServiceLog::error("PDF rendering failed: " + why);
    return {500, "PDF_RENDERING_FAILED", "The document could not be rendered"};
}

std::string executableDirectory()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.parent_path().string();
}

// Sole owner of a file descriptor, closed on destruction; -1 means none, which is also what a
// moved-from Fd holds.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        // release() runs before reset() looks at m_fd, so even a self-move keeps the descriptor
        // open.
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe makePipe()
{
    int fds[2];
    // With O_CLOEXEC no pipe end outlives an exec by itself; the renderer keeps just the copies
    // that dup2() makes in spawn().
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw unavailable(std::string("pipe: ") + std::strerror(errno));
    return {Fd(fds[0]), Fd(fds[1])};
}

// A private directory for one rendering, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "tabulon-pdf-XXXXXX").string();
        // mkdtemp() writes the chosen name over the X's, so pattern holds the real path
        // afterwards.
        if (!::mkdtemp(pattern.data()))
            throw unavailable(std::string("mkdtemp: ") + std::strerror(errno));
        m_path = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// The time bounds the wait by the clock and, with a second added, the child's CPU time; the memory
// bounds its address space.
struct Limits {
    std::chrono::seconds time;
    rlim_t memoryBytes;
};

struct Outcome {
    std::string output;
    std::string diagnostics;
    // As wait4() fills it: to be read with the WIFEXITED and WIFSIGNALED family, not as an exit
    // code.
    int status = 0;
    long peakKiB = 0; // the renderer's largest resident size
    bool timedOut = false;
    bool tooLarge = false;
    std::exception_ptr stopped; // what the output's room threw
};

// Owns the input so that exchange() can free its buffer as soon as it is sent. The callbacks may
// be empty; each is tested before its call.
struct Exchange {
    std::string input;
    std::function<void()> inputSent;
    PdfRenderer::OutputRoom outputRoom;
    PdfRenderer::Progress progress;
};

// "progress <rows done> <rows in all> <pages done>": one line of the renderer's progress.
std::optional<PdfProgress> progressLine(const std::string &line)
{
    if (line.rfind(kProgressPrefix, 0) != 0)
        return std::nullopt;
    PdfProgress progress;
    const char *at = line.c_str() + kProgressPrefix.size();
    // "progress 3 10 1" gives 3 of 10 rows and 1 page. "progress 3 10" fails at the missing third
    // number, "progress 3 10 1 4" at the text left over, and "progress 11 10 1" because more rows
    // are done than exist.
    for (auto *field : {&progress.rowsDone, &progress.rowsTotal, &progress.pagesDone}) {
        char *end = nullptr;
        // strtoull() sets errno on overflow but does not clear it on success, so an old value
        // would look like a failure.
        errno = 0;
        const auto value = std::strtoull(at, &end, 10);
        if (end == at || errno != 0 || (*end != ' ' && *end != '\0'))
            return std::nullopt;
        *field = value;
        at = *end ? end + 1 : end;
    }
    if (*at || progress.rowsDone > progress.rowsTotal)
        return std::nullopt;
    return progress;
}

// The service's ends of the child's pipes. Closing input is how the renderer learns that its
// document is complete.
struct Child {
    pid_t pid = -1;
    Fd input;
    Fd output;
    Fd diagnostics;
    Fd execFailure; // stays silent unless exec fails (the child's end is close-on-exec)
};

// Starts argv in workDirectory under the limits. Only async-signal-safe calls between fork and
// exec: everything the child needs is prepared before.
Child spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
            const std::string &workDirectory, const Limits &limits)
{
    // These pointers refer into the callers' strings, which must stay unchanged until the fork;
    // the child then has its own copy of them.
    std::vector<char *> argv;
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &variable : environment)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);
    // The child's ends stay in these locals and close in the service when spawn() returns. Were
    // they kept open, exchange() would not see the end of the output.
    auto in = makePipe();
    auto out = makePipe();
    auto err = makePipe();
    auto execFailure = makePipe();
    [[maybe_unused]] const rlimit memory{limits.memoryBytes, limits.memoryBytes};
    // One second above the deadline: a limit of 60 s allows 61 s of CPU time, so a renderer busy
    // on one thread meets the deadline first.
    const rlim_t cpuSeconds = static_cast<rlim_t>(limits.time.count()) + 1;
    const rlimit cpu{cpuSeconds, cpuSeconds};
    const rlimit files{kMaxFileBytes, kMaxFileBytes};
    const rlimit noCore{0, 0};

    const pid_t pid = ::fork();
    if (pid < 0)
        throw unavailable(std::string("fork: ") + std::strerror(errno));
    // A process group of its own lets reap() kill whatever the renderer has started too. The
    // copies made by dup2() lack close-on-exec, so descriptors 0, 1 and 2 survive the exec.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in.read.get(), STDIN_FILENO);
        ::dup2(out.write.get(), STDOUT_FILENO);
        ::dup2(err.write.get(), STDERR_FILENO);
        // Nothing of the service's (listening sockets, the database) reaches the renderer.
        const int report = execFailure.write.get();
        // Marks the descriptors instead of closing them, since report must still work if the exec
        // fails. Where the call fails, the loop closes them one by one and spares report, which is
        // close-on-exec already.
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            rlimit open{};
            ::getrlimit(RLIMIT_NOFILE, &open);
            for (rlim_t fd = 3; fd < open.rlim_cur; ++fd)
                if (static_cast<int>(fd) != report)
                    ::close(static_cast<int>(fd));
        }
        // A signal mask and ignored signals are inherited through exec, so both are put back to
        // their defaults for the renderer.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaults, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
        // A sanitized renderer reserves terabytes of address space for its shadow memory.
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::setrlimit(RLIMIT_FSIZE, &files);
        ::setrlimit(RLIMIT_CORE, &noCore);
        // execve() returns only on failure, so a failed chdir() and a failed exec both arrive
        // below with errno set.
        if (::chdir(workDirectory.c_str()) == 0)
            ::execve(argv[0], argv.data(), envp.data());
        // The error number travels to run() through the pipe. _exit() skips the exit handlers and
        // stream buffers copied from the service.
        const int code = errno;
        [[maybe_unused]] const auto ignored = ::write(report, &code, sizeof code);
        ::_exit(127);
    }
    Child child;
    child.pid = pid;
    child.input = std::move(in.write);
    child.output = std::move(out.read);
    child.diagnostics = std::move(err.read);
    child.execFailure = std::move(execFailure.read);
    // Non-blocking, so that the service does not hang on one pipe while the renderer waits on
    // another. execFailure stays blocking: it is read after the child is gone.
    for (const auto *fd : {&child.input, &child.output, &child.diagnostics})
        ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    return child;
}

// Feeds the input and collects both outputs until the child closes them, the deadline passes or
// the output grows too large.
void exchange(Child &child, Exchange &io, std::chrono::steady_clock::time_point deadline, Outcome &outcome)
{
    auto &input = io.input;
    std::size_t written = 0;
    // Everything sent: the input's memory goes back at once.
    const auto sent = [&] {
        child.input.reset();
        std::string().swap(input);
        if (io.inputSent)
            io.inputSent();
    };
    // No write will come to trigger this later, and the renderer needs the end of its input.
    if (input.empty())
        sent();
    std::array<char, 64 * 1024> buffer;
    // Standard error up to its last line end: progress lines are taken out as they come, so
    // that they neither fill the diagnostics' room nor hide the reason of a failure.
    std::string errorText;
    // Handles the complete lines and keeps an unfinished one for the next read. With ended set,
    // the rest counts as a diagnostic as well, since no line end will follow.
    const auto sortErrorLines = [&](bool ended) {
        std::size_t start = 0;
        for (auto end = errorText.find('\n'); end != std::string::npos; end = errorText.find('\n', start)) {
            const auto line = errorText.substr(start, end - start);
            start = end + 1;
            if (const auto progress = progressLine(line)) {
                if (io.progress)
                    io.progress(*progress);
            } else if (outcome.diagnostics.size() < kMaxDiagnosticBytes) {
                outcome.diagnostics.append(line.substr(0, kMaxDiagnosticBytes - outcome.diagnostics.size())).append("\n");
            }
        }
        errorText.erase(0, start);
        // A line longer than the room is a diagnostic, cut.
        if (ended || errorText.size() > kMaxDiagnosticBytes) {
            if (outcome.diagnostics.size() < kMaxDiagnosticBytes)
                outcome.diagnostics.append(errorText.substr(0, kMaxDiagnosticBytes - outcome.diagnostics.size()));
            errorText.clear();
        }
    };
    // Reads what is there; false once the descriptor is closed.
    const auto drain = [&buffer](Fd &fd, short events, std::string &target, std::size_t cap) {
        // A closed stream also ends here with true: poll() skips negative descriptors and reports
        // no events for them. The last call of sortErrorLines() therefore happens once.
        if (!(events & (POLLIN | POLLERR | POLLHUP)))
            return true;
        const auto n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            fd.reset();
            return false;
        }
        // Bytes past the cap are read and dropped. The inner min keeps the subtraction from
        // wrapping when target is already beyond the cap: with cap 8 and size 10 it gives 8 - 8 =
        // 0.
        if (n > 0)
            target.append(buffer.data(), std::min(cap - std::min(cap, target.size()), static_cast<std::size_t>(n)));
        return true;
    };
    // The input is not part of the condition: a renderer may finish without having read
    // everything.
    while (child.output.get() >= 0 || child.diagnostics.get() >= 0) {
        // Cut to whole milliseconds, so less than 1 ms left already counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            return;
        }
        std::array<pollfd, 3> fds{{{child.input.get(), POLLOUT, 0},
                                   {child.output.get(), POLLIN, 0},
                                   {child.diagnostics.get(), POLLIN, 0}}};
        // Waits a second at most, which also keeps the value within an int; the deadline is looked
        // at again on each round.
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
            // At most 1 MiB a round, so that the outputs are drained between writes of a large
            // input.
            const auto chunk = std::min<std::size_t>(input.size() - written, 1 << 20);
            const auto n = ::write(child.input.get(), input.data() + written, chunk);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // The outputs are still collected, as they may hold the reason. The input keeps its
            // buffer and inputSent is not called in this case.
            if (n < 0 && errno != EAGAIN)
                child.input.reset(); // the renderer stopped reading
            else if (written == input.size())
                sent();
        }
        const auto before = outcome.output.size();
        // One byte beyond the limit is let in, so that the test below can tell a PDF of exactly
        // the limit from a larger one.
        drain(child.output, fds[1].revents, outcome.output, kMaxPdfBytes + 1);
        // Room is asked for early, once the string is over half full, and for one read buffer more
        // than it holds. If the callback grants that much, the next read fits without the string
        // growing on its own beyond what was granted.
        if (io.outputRoom && outcome.output.size() > before && outcome.output.size() > outcome.output.capacity() / 2) {
            try {
                outcome.output.reserve(io.outputRoom(outcome.output.size() + buffer.size()));
            } catch (...) {
                // Kept instead of passed on, because the child is still running and must be reaped
                // first.
                outcome.stopped = std::current_exception();
                return;
            }
        }
        const auto errorBefore = errorText.size();
        // This cap lets a whole read through; sortErrorLines() then limits what is kept.
        const bool errorOpen = drain(child.diagnostics, fds[2].revents, errorText, errorText.size() + buffer.size());
        if (errorText.size() > errorBefore || !errorOpen)
            sortErrorLines(!errorOpen);
        if (outcome.output.size() > kMaxPdfBytes) {
            outcome.tooLarge = true;
            return;
        }
    }
}

// Waits for the child until the deadline, then kills it and its group.
void reap(Child &child, std::chrono::steady_clock::time_point deadline, Outcome &outcome)
{
    // Its output closed, the renderer is ending; it still has only the time left.
    rusage usage{};
    // After a time-out, an oversized output or a refusal of memory there is nothing to wait for:
    // the loop is skipped and the child killed.
    while (!outcome.timedOut && !outcome.tooLarge && !outcome.stopped) {
        // wait4() has no time-out of its own, so it is polled without blocking, with a short sleep
        // between tries.
        const pid_t done = ::wait4(child.pid, &outcome.status, WNOHANG, &usage);
        if (done == child.pid) {
            outcome.peakKiB = usage.ru_maxrss;
            return;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            outcome.timedOut = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    // A killed child still has to be collected, or it stays as a zombie; a signal to the service
    // merely repeats the wait.
    while (::wait4(child.pid, &outcome.status, 0, &usage) < 0 && errno == EINTR) {
    }
    outcome.peakKiB = usage.ru_maxrss;
}

// Runs argv with the input on its standard input and its standard output as the result.
Outcome run(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
            const std::string &workDirectory, Exchange &io, const Limits &limits)
{
    // Set before the child starts, so that starting, exchanging and ending share the same time.
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    auto child = spawn(arguments, environment, workDirectory, limits);
    Outcome outcome;
    exchange(child, io, deadline, outcome);
    reap(child, deadline, outcome);
    int execError = 0;
    // Looked at first, since a failed exec would otherwise pass for a renderer that exited with
    // 127. After a successful exec the pipe is closed and the read returns 0.
    if (::read(child.execFailure.get(), &execError, sizeof execError) == sizeof execError)
        throw unavailable(arguments[0] + ": " + std::strerror(execError));
    if (outcome.stopped)
        std::rethrow_exception(outcome.stopped);
    if (outcome.tooLarge)
        throw failed("the document is larger than " + std::to_string(kMaxPdfBytes / (1024 * 1024)) + " MiB");
    return outcome;
}

// The renderer's last diagnostic line: the reason of a failure, without the document's content.
std::string lastLine(const std::string &text)
{
    // For "a\nreason\n" the last character that ends no line is the "n" at 7 and the line end
    // before it is at 1, so 6 characters from 2 are returned: "reason". The result is cut at 300
    // bytes.
    auto end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return {};
    const auto newline = text.rfind('\n', end);
    const auto start = newline == std::string::npos ? 0 : newline + 1;
    return text.substr(start, std::min<std::size_t>(end - start + 1, 300));
}

} // namespace

// The renderer's exit status for a document that is not a report of the format.
constexpr int kNotAReport = 65;

struct PdfRenderer::Impl {
    std::string renderer;
    Limits limits;
    // Limits the renderings of this PdfRenderer that run at once; render() takes a turn and gives
    // it back.
    std::counting_semaphore<PdfRenderer::kConcurrentRenderings> turns{kConcurrentRenderings};
};

PdfRenderer::PdfRenderer(const ServiceConfig &config) : d(std::make_unique<Impl>())
{
    // Without a configured path, the renderer is expected beside the service's own executable.
    d->renderer = config.pdfRenderer.empty() ? executableDirectory() + "/tabulon-report-renderer" : config.pdfRenderer;
    d->limits.time = std::chrono::seconds(config.pdfTimeoutSeconds);
    d->limits.memoryBytes = static_cast<rlim_t>(config.pdfMemoryMb) * 1024 * 1024;
}

PdfRenderer::~PdfRenderer() = default;

std::string PdfRenderer::render(std::string input, const std::function<void()> &inputSent, const OutputRoom &outputRoom,
                                const Progress &progress)
{
    // Checked before a turn is taken; should the exec fail all the same, run() reports it.
    if (::access(d->renderer.c_str(), X_OK) != 0)
        throw unavailable("cannot run " + d->renderer);
    // The service's PDF lane runs no more at once; another caller gets no turn rather than a wait.
    if (!d->turns.try_acquire())
        throw unavailable("every rendering slot is busy");
    // Gives the turn back on return and on a throw alike. Declared before scratch, it is destroyed
    // after it, so the directory is removed before another rendering can take the turn.
    struct Release {
        std::counting_semaphore<PdfRenderer::kConcurrentRenderings> &turns;
        ~Release() { turns.release(); }
    } release{d->turns};

    ScratchDirectory scratch;
    const std::vector<std::string> arguments{d->renderer, "--progress"};
    // The whole environment of the renderer: nothing of the service's own is inherited, and caches
    // land in the scratch directory.
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + scratch.path(),
                                               "TMPDIR=" + scratch.path(), "XDG_CACHE_HOME=" + scratch.path()};
    const auto started = std::chrono::steady_clock::now();
    Exchange io{std::move(input), inputSent, outputRoom, progress};
    auto outcome = run(arguments, environment, scratch.path(), io, d->limits);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto peak = ", renderer peak " + std::to_string(outcome.peakKiB) + " KiB";
    // Tested before the signal, because reap() ends a late renderer with SIGKILL and the cause
    // would read as "stopped by signal 9".
    if (outcome.timedOut)
        throw failed("no result within " + std::to_string(d->limits.time.count()) + " s" + peak);
    if (WIFSIGNALED(outcome.status))
        throw failed("stopped by signal " + std::to_string(WTERMSIG(outcome.status)) + peak);
    // The document is at fault here, not the renderer: the client gets a 400 and the log an
    // information line instead of an error.
    if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == kNotAReport) {
        ServiceLog::info("PDF refused: " + lastLine(outcome.diagnostics));
        throw ApiError(400, "PDF_INVALID_DOCUMENT", "The document is not a sheet report of the expected format");
    }
    if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0)
        throw failed("exit status " + std::to_string(WEXITSTATUS(outcome.status)) + peak + ": " + lastLine(outcome.diagnostics));
    // Exit status 0 is not enough; an empty output is refused here too.
    if (outcome.output.rfind("%PDF-", 0) != 0)
        throw failed("the renderer answered no PDF");
    ServiceLog::info("PDF rendered: " + std::to_string(outcome.output.size()) + " bytes in " +
                     std::to_string(ms.count()) + "ms" + peak);
    // A member is not moved by a plain return; without std::move the whole PDF would be copied.
    return std::move(outcome.output);
}

} // namespace tabulon::service
