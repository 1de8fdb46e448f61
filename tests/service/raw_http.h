#pragma once

// A bare HTTP/1.1 connection for tests that must control every byte and its timing: slow or idle
// clients, oversized headers, a chosen loopback source address.

#include "support/local_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tabulon::test::service {

class RawConnection {
public:
    // Connects to 127.0.0.1:port from the loopback address source (any of 127.0.0.0/8); a
    // receiveBuffer (bytes) makes this end take little before the sender must wait.
    explicit RawConnection(int port, const std::string &source = "127.0.0.1", int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket failed");
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            throw std::runtime_error("bind to " + source + " failed");
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0)
            throw std::runtime_error("connect failed");
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    // False once the peer has closed or reset the connection.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // One response (status 0 when none came whole within the time, or the connection ended).
    HttpReply readResponse(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        HttpReply reply;
        std::size_t headerEnd;
        while ((headerEnd = m_pending.find("\r\n\r\n")) == std::string::npos)
            if (!receive(deadline))
                return reply;
        const auto head = m_pending.substr(0, headerEnd);
        std::size_t length = 0;
        std::size_t lineStart = head.find("\r\n");
        while (lineStart != std::string::npos && lineStart < head.size()) {
            const auto lineEnd = head.find("\r\n", lineStart + 2);
            const auto line = head.substr(lineStart + 2, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart - 2);
            const auto colon = line.find(':');
            if (colon != std::string::npos) {
                auto name = line.substr(0, colon);
                for (auto &c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                auto value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.erase(0, 1);
                if (name == "content-length")
                    length = std::strtoull(value.c_str(), nullptr, 10);
                reply.headers.emplace(name, value);
            }
            lineStart = lineEnd;
        }
        if (reply.header("transfer-encoding") == "chunked")
            return readChunked(std::move(reply), head, headerEnd + 4, deadline);
        while (m_pending.size() < headerEnd + 4 + length)
            if (!receive(deadline))
                return reply;
        reply.status = std::atoi(head.substr(9, 3).c_str());
        reply.body = m_pending.substr(headerEnd + 4, length);
        m_pending.erase(0, headerEnd + 4 + length);
        return reply;
    }

    // Bytes that have arrived and are not read yet.
    std::size_t pendingBytes() const { return m_pending.size(); }

    // Whether the server ends the connection within the time (anything it sends is dropped).
    bool closedWithin(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (!receive(deadline))
                return m_closed;
        }
    }

    bool closed() const { return m_closed; }

    // This end's port.
    int localPort() const
    {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &size);
        return ntohs(local.sin_port);
    }

private:
    // A body in chunks: the reply once its last chunk is in (status 0 when it ends short).
    HttpReply readChunked(HttpReply reply, const std::string &head, std::size_t at,
                          std::chrono::steady_clock::time_point deadline)
    {
        std::string body;
        while (true) {
            std::size_t lineEnd;
            while ((lineEnd = m_pending.find("\r\n", at)) == std::string::npos)
                if (!receive(deadline))
                    return reply;
            const auto size = std::strtoull(m_pending.substr(at, lineEnd - at).c_str(), nullptr, 16);
            const auto dataStart = lineEnd + 2;
            while (m_pending.size() < dataStart + size + 2)
                if (!receive(deadline))
                    return reply;
            body.append(m_pending, dataStart, size);
            at = dataStart + size + 2;
            if (size == 0)
                break;
        }
        reply.status = std::atoi(head.substr(9, 3).c_str());
        reply.body = std::move(body);
        m_pending.erase(0, at);
        return reply;
    }

    // Appends what arrives; false at the deadline or when the connection ended.
    bool receive(std::chrono::steady_clock::time_point deadline)
    {
        if (m_closed)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[65536];
        const auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_closed = true;
            return false;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_pending;
    bool m_closed = false;
};

// A request's text: the line, Host, the given headers, Content-Length when there is a body.
inline std::string requestText(const std::string &method, const std::string &path, const std::string &body = {},
                               const std::string &extraHeaders = {})
{
    std::string text = method + " /v1/" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

} // namespace tabulon::test::service
