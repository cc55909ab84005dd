#pragma once

#include <QString>
#include <mutex>

// What became of one book, as the report gives it.
struct BookRecord {
    QString book;       // absolute path
    QString pdf;        // the PDF it makes or would make; empty for none
    QString status;     // "converted", "failed" or "skipped"
    QString reason;     // empty for none
    double seconds = 0; // spent on the book
    int32_t pages = -1; // -1 when unknown
};

// The machine-readable report: one JSON object per line for each book as it
// ends (JSON Lines), written whole, from any thread.
class JsonReport
{
public:
    JsonReport() = default;
    ~JsonReport();
    JsonReport(const JsonReport &) = delete;
    JsonReport &operator=(const JsonReport &) = delete;

    // path "-" is standard output. False when the file cannot be created;
    // error then says why in the system's words.
    bool Open(const QString &path, QString &error);
    void Write(const BookRecord &record);

private:
    std::mutex mutex;
    int fd = -1;
    bool ownsFd = false;
};
