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

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <semaphore>
#include <thread>
#include <utility>
#include <vector>

namespace tabulon::service {

namespace {

// Each rendering may take hundreds of megabytes: a few at a time.
constexpr std::ptrdiff_t kConcurrentRenderings = 2;
constexpr std::size_t kMaxPdfBytes = 512ull * 1024 * 1024;
constexpr std::size_t kMaxDiagnosticBytes = 16 * 1024;
// Room for the few small files weasyprint writes in its temporary directory (font configuration).
constexpr rlim_t kMaxFileBytes = 64ull * 1024 * 1024;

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

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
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
        if (!::mkdtemp(pattern.data()))
            throw unavailable(std::string("mkdtemp: ") + std::strerror(errno));
        m_path = pattern;
    }
    ~ScratchDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

struct Limits {
    std::chrono::seconds time;
    rlim_t memoryBytes;
};

struct Outcome {
    std::string output;
    std::string diagnostics;
    int status = 0;
    bool timedOut = false;
};

// Runs argv with the document on standard input. Only async-signal-safe calls between fork and
// exec: everything the child needs is prepared before.
Outcome run(const std::vector<std::string> &arguments, const std::vector<std::string> &environment,
            const std::string &workDirectory, const std::string &input, const Limits &limits)
{
    std::vector<char *> argv;
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &variable : environment)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);

    auto in = makePipe();
    auto out = makePipe();
    auto err = makePipe();
    auto execFailure = makePipe(); // stays silent unless exec fails (close-on-exec)
    const rlim_t cpuSeconds = static_cast<rlim_t>(limits.time.count()) + 1;

    const pid_t pid = ::fork();
    if (pid < 0)
        throw unavailable(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(in.read.get(), STDIN_FILENO);
        ::dup2(out.write.get(), STDOUT_FILENO);
        ::dup2(err.write.get(), STDERR_FILENO);
        // Nothing of the service's (listening sockets, the database) reaches the renderer.
        const int report = execFailure.write.get();
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            rlimit open{};
            ::getrlimit(RLIMIT_NOFILE, &open);
            for (rlim_t fd = 3; fd < open.rlim_cur; ++fd)
                if (static_cast<int>(fd) != report)
                    ::close(static_cast<int>(fd));
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults = {};
        defaults.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaults, nullptr);
        const rlimit memory{limits.memoryBytes, limits.memoryBytes};
        const rlimit cpu{cpuSeconds, cpuSeconds};
        const rlimit files{kMaxFileBytes, kMaxFileBytes};
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_AS, &memory);
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::setrlimit(RLIMIT_FSIZE, &files);
        ::setrlimit(RLIMIT_CORE, &noCore);
        if (::chdir(workDirectory.c_str()) == 0)
            ::execve(argv[0], argv.data(), envp.data());
        const int code = errno;
        [[maybe_unused]] const auto ignored = ::write(report, &code, sizeof code);
        ::_exit(127);
    }

    in.read.reset();
    out.write.reset();
    err.write.reset();
    execFailure.write.reset();
    for (const auto *fd : {&in.write, &out.read, &err.read})
        ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);

    Outcome outcome;
    std::size_t written = 0;
    if (input.empty())
        in.write.reset();
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    std::array<char, 64 * 1024> buffer;
    bool tooMuch = false;
    while (out.read.get() >= 0 || err.read.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            break;
        }
        std::array<pollfd, 3> fds{{{in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const auto n = ::write(in.write.get(), input.data() + written, std::min<std::size_t>(input.size() - written, 1 << 20));
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || written == input.size())
                in.write.reset(); // done, or the renderer stopped reading
        }
        const auto drain = [&](Fd &fd, short revents, std::string &target, std::size_t cap) {
            if (!(revents & (POLLIN | POLLERR | POLLHUP)))
                return;
            const auto n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                fd.reset();
                return;
            }
            if (n > 0) {
                const auto room = cap - std::min(cap, target.size());
                target.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
                if (static_cast<std::size_t>(n) > room && &target == &outcome.output)
                    tooMuch = true;
            }
        };
        drain(out.read, fds[1].revents, outcome.output, kMaxPdfBytes);
        drain(err.read, fds[2].revents, outcome.diagnostics, kMaxDiagnosticBytes);
        if (tooMuch)
            break;
    }
    int status = 0;
    bool reaped = false;
    // Its output closed, the renderer is ending; it still has only the time left.
    while (!outcome.timedOut && !tooMuch) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            outcome.timedOut = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!reaped) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    outcome.status = status;
    int execError = 0;
    if (::read(execFailure.read.get(), &execError, sizeof execError) == sizeof execError)
        throw unavailable(arguments[0] + ": " + std::strerror(execError));
    if (tooMuch)
        throw failed("the document is larger than " + std::to_string(kMaxPdfBytes / (1024 * 1024)) + " MiB");
    return outcome;
}

// The renderer's last diagnostic line: the reason of a failure, without the document's content.
std::string lastLine(const std::string &text)
{
    auto end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
        return {};
    const auto start = text.rfind('\n', end);
    auto line = text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    return line.substr(0, 300);
}

} // namespace

struct PdfRenderer::Impl {
    std::string python;
    std::string script;
    Limits limits;
    std::counting_semaphore<kConcurrentRenderings> turns{kConcurrentRenderings};
};

PdfRenderer::PdfRenderer(const ServiceConfig &config) : d(std::make_unique<Impl>())
{
    d->python = config.pdfPython;
    d->script = config.pdfRenderer.empty() ? executableDirectory() + "/render_pdf.py" : config.pdfRenderer;
    d->limits.time = std::chrono::seconds(config.pdfTimeoutSeconds);
    d->limits.memoryBytes = static_cast<rlim_t>(config.pdfMemoryMb) * 1024 * 1024;
}

PdfRenderer::~PdfRenderer() = default;

const std::string &PdfRenderer::scriptPath() const
{
    return d->script;
}

std::string PdfRenderer::render(const std::string &document)
{
    if (::access(d->script.c_str(), R_OK) != 0)
        throw unavailable("cannot read " + d->script);
    if (!d->turns.try_acquire_for(d->limits.time))
        throw unavailable("every rendering slot stayed busy");
    struct Release {
        std::counting_semaphore<kConcurrentRenderings> &turns;
        ~Release() { turns.release(); }
    } release{d->turns};

    ScratchDirectory scratch;
    // -I: ignore PYTHON* variables, the user's site directory and the script's directory;
    // -B: write no bytecode.
    const std::vector<std::string> arguments{d->python, "-I", "-B", d->script};
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + scratch.path(),
                                               "TMPDIR=" + scratch.path(), "XDG_CACHE_HOME=" + scratch.path()};
    const auto started = std::chrono::steady_clock::now();
    auto outcome = run(arguments, environment, scratch.path(), document, d->limits);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (outcome.timedOut)
        throw failed("no result within " + std::to_string(d->limits.time.count()) + " s");
    if (WIFSIGNALED(outcome.status))
        throw failed("stopped by signal " + std::to_string(WTERMSIG(outcome.status)) + " (a limit was reached)");
    if (!WIFEXITED(outcome.status) || WEXITSTATUS(outcome.status) != 0)
        throw failed("exit status " + std::to_string(WEXITSTATUS(outcome.status)) + ": " + lastLine(outcome.diagnostics));
    if (outcome.output.rfind("%PDF-", 0) != 0)
        throw failed("the renderer answered no PDF");
    ServiceLog::info("PDF rendered: " + std::to_string(outcome.output.size()) + " bytes in " +
                     std::to_string(ms.count()) + "ms");
    return std::move(outcome.output);
}

} // namespace tabulon::service
