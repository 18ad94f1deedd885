// The program's failures: exceptions that carry a message written for the user.
#pragma once

#include <QString>
#include <exception>

namespace cobaltine {

// Base of every failure the program reports to the user. Its text form is message().
class Error : public std::exception {
public:
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// An error answer of the server.
class ApiError : public Error {
public:
    ApiError(int status, QString message, QString code = {})
        : Error(std::move(message)), m_status(status), m_code(std::move(code)) {}
    int status() const { return m_status; }
    const QString& code() const { return m_code; }

private:
    int m_status;
    QString m_code;
};

// Finding or trusting a cloud failed.
class ConnectError : public Error {
public:
    using Error::Error;
};

// An answer or a stored record that does not have the expected shape.
class FormatError : public Error {
public:
    using Error::Error;
};

// A local file could not be read or written.
class FileError : public Error {
public:
    using Error::Error;
};

// The request did not get an answer: refused or reset connection, name lookup, time-out,
// protocol error.
class NetworkError : public Error {
public:
    explicit NetworkError(QString message, bool timedOut = false)
        : Error(std::move(message)), m_timedOut(timedOut) {}
    bool timedOut() const { return m_timedOut; }

private:
    bool m_timedOut;
};

// Ends an upload run because no further job can succeed (sign-in, payment, space).
class QueueStop : public Error {
public:
    using Error::Error;
};

// A named method channel has no handler on this host.
class MissingPluginException : public Error {
public:
    using Error::Error;
};

// A handler of a method channel reported a failure.
class PlatformException : public Error {
public:
    using Error::Error;
};

} // namespace cobaltine
