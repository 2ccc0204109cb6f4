#include "support/fake_service.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/http/http.hpp"

namespace ledgerlark::test {
namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

Reply Reply::json(int status, std::string body, Headers headers) {
    headers.emplace_back("Content-Type", "application/json");
    return Reply{status, std::move(headers), std::move(body)};
}

Reply Reply::text(int status, std::string body, Headers headers) {
    headers.emplace_back("Content-Type", "text/plain");
    return Reply{status, std::move(headers), std::move(body)};
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (http::header_name_equals(key, name)) return value;
    }
    return std::nullopt;
}

FakeService::FakeService() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake service: socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("fake service: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

std::string FakeService::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeService::on(std::string method, std::string path, Reply reply) {
    on_sequence(std::move(method), std::move(path), {std::move(reply)});
}

void FakeService::on_sequence(std::string method, std::string path, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(path)}] = Route{std::move(replies), 0};
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeService::clear_requests() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

void FakeService::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

Reply FakeService::reply_for(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    log_.push_back(request);
    auto it = routes_.find({request.method, request.path});
    if (it == routes_.end() || it->second.replies.empty()) return Reply::text(404, "no canned reply");
    Route& route = it->second;
    Reply reply = route.replies[std::min(route.next, route.replies.size() - 1)];
    ++route.next;
    return reply;
}

void FakeService::serve(int fd) {
    std::string buffer;
    char chunk[8192];
    auto fill = [&]() {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    };
    bool keep = true;
    while (keep) {
        size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) keep = false;
            if (!keep) break;
        }
        if (!keep) break;
        RecordedRequest request;
        std::string_view head(buffer.data(), head_end);
        size_t line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        size_t sp1 = line.find(' ');
        size_t sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) break;
        request.method = std::string(line.substr(0, sp1));
        request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        size_t q = request.target.find('?');
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
        size_t content_length = 0;
        bool close_after = false;
        while (line_end != std::string_view::npos && line_end < head.size()) {
            size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            std::string_view h = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                                       : line_end - start);
            size_t colon = h.find(':');
            if (colon == std::string_view::npos) continue;
            std::string name(trim(h.substr(0, colon)));
            std::string value(trim(h.substr(colon + 1)));
            if (http::header_name_equals(name, "Content-Length")) content_length = std::stoul(value);
            if (http::header_name_equals(name, "Connection") && value == "close") close_after = true;
            request.headers.emplace_back(std::move(name), std::move(value));
        }
        buffer.erase(0, head_end + 4);
        while (buffer.size() < content_length) {
            if (!fill()) {
                keep = false;
                break;
            }
        }
        if (!keep) break;
        request.body = buffer.substr(0, content_length);
        buffer.erase(0, content_length);

        Reply reply = reply_for(request);
        auto wait = [&](std::chrono::milliseconds d) {
            std::unique_lock lock(mutex_);
            stop_cv_.wait_for(lock, d, [&] { return stopping_; });
            return !stopping_;
        };
        if (reply.fault != Fault::stall_body && reply.delay.count() > 0 && !wait(reply.delay)) break;
        if (reply.fault == Fault::close_without_reply) break;

        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason(reply.status));
        for (const auto& [name, value] : reply.headers) out += fmt::format("{}: {}\r\n", name, value);
        if (reply.fault != Fault::no_length) out += fmt::format("Content-Length: {}\r\n", reply.body.size());
        if (reply.fault != Fault::none || close_after) out += "Connection: close\r\n";
        out += "\r\n";
        if (reply.fault == Fault::truncated_body) {
            send_all(fd, out + reply.body.substr(0, reply.body.size() / 2));
            break;
        }
        if (reply.fault == Fault::stall_body) {
            if (!send_all(fd, out) || !wait(reply.delay)) break;
            send_all(fd, reply.body);
            break;
        }
        // Without a length, only the closing ends the body.
        if (!send_all(fd, out + reply.body) || close_after || reply.fault == Fault::no_length) break;
    }
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

}  // namespace ledgerlark::test
