#pragma once

#include <stdexcept>
#include <string>

namespace tabulon::service {

// A refusal answered as {"errorCode": code, "message": message} with the given status.
// The message never carries a secret.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, std::string code, const std::string &message)
        : std::runtime_error(message), m_status(status), m_code(std::move(code))
    {
    }
    int status() const { return m_status; }
    const std::string &code() const { return m_code; }

    static ApiError badRequest(std::string code, const std::string &message) { return {400, std::move(code), message}; }
    static ApiError validation(const std::string &message) { return {400, "VALIDATION_ERROR", message}; }
    static ApiError unauthorized() { return {401, "UNAUTHORIZED", "Sign-in required"}; }
    static ApiError forbidden() { return {403, "FORBIDDEN", "Access denied"}; }
    static ApiError notFound(const std::string &what) { return {404, "NOT_FOUND", what + " not found"}; }

private:
    int m_status;
    std::string m_code;
};

} // namespace tabulon::service
