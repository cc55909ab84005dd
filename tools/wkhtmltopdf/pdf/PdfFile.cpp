#include "pdf/PdfFile.h"

#include "ToolProcess.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool WriteAll(int file, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(file, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A scratch name beside the destination, created so that nobody else has it.
int CreateScratch(const std::string &path, std::string &scratch)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".part-%d-%d", int(getpid()), attempt);
        scratch = FolderOf(path) + "/." + path.substr(path.rfind('/') + 1) + suffix;
        const int file = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (file >= 0 || errno != EEXIST)
            return file;
    }
    return -1;
}

struct Serialising {
    fz_context *ctx;
    pdf_document *doc;
    fz_buffer *bytes = nullptr;
    bool written = false;
};

void Serialise(Serialising &job);

void *SerialiseOnThread(void *job)
{
    Serialise(*static_cast<Serialising *>(job));
    return nullptr;
}

// MuPDF's writer follows chains of objects (bookmark after bookmark)
// recursively: it runs on a thread with a stack deep enough for the
// longest chain the renderer writes.
constexpr size_t kWriterStack = 64u << 20;

void SerialiseWithDeepStack(Serialising &job)
{
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    started = started && pthread_attr_setstacksize(&attributes, kWriterStack) == 0
              && pthread_create(&thread, &attributes, SerialiseOnThread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (started)
        pthread_join(thread, nullptr);
    else
        Serialise(job);
}

void Serialise(Serialising &job)
{
    fz_context *ctx = job.ctx;
    pdf_document *doc = job.doc;
    fz_buffer *bytes = nullptr;
    job.written = TryMupdf(ctx, [&] {
        pdf_write_options options = pdf_default_write_options;
        options.do_compress = 1;
        options.do_compress_images = 1;
        options.do_compress_fonts = 1;
        options.do_garbage = 1;  // removes what was replaced; full dedupe takes time in the square of the size
        bytes = fz_new_buffer(ctx, 1 << 20);
        fz_output *out = fz_new_output_with_buffer(ctx, bytes);
        fz_try(ctx)
        {
            pdf_write_document(ctx, doc, out, &options);
            fz_close_output(ctx, out);
        }
        fz_always(ctx)
            fz_drop_output(ctx, out);
        fz_catch(ctx)
            fz_rethrow(ctx);
    });
    job.bytes = bytes;
}

} // namespace

StepResult CheckOutputPath(const std::string &path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
        return StepResult::Success();
    return StepResult::Failure("cannot write the PDF: the output is not a regular file");
}

StepResult WritePdf(fz_context *ctx, pdf_document *doc, const std::string &path)
{
    if (const StepResult usable = CheckOutputPath(path); !usable.ok)
        return usable;
    Serialising job{ctx, doc};
    SerialiseWithDeepStack(job);
    fz_buffer *bytes = job.bytes;
    if (!job.written) {
        fz_drop_buffer(ctx, bytes);
        return StepResult::Failure(CaughtOutOfMemory(ctx) ? "out of memory" : "cannot write the PDF");
    }
    unsigned char *data = nullptr;
    const size_t size = fz_buffer_storage(ctx, bytes, &data);
    std::string scratch;
    // A stop signal between making the scratch file and noting it would
    // leave the file behind.
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const int file = CreateScratch(path, scratch);
    const int createError = errno;
    if (file >= 0)
        SetScratchFile(scratch.c_str());
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = createError;
    if (file < 0) {
        fz_drop_buffer(ctx, bytes);
        return StepResult::Failure(std::string("cannot write the PDF: ") + std::strerror(errno));
    }
    bool ok = WriteAll(file, data, size) && fsync(file) == 0;
    const int error = errno;
    ok = close(file) == 0 && ok;
    fz_drop_buffer(ctx, bytes);
    if (ok && rename(scratch.c_str(), path.c_str()) != 0) {
        ok = false;
        const int renameError = errno;
        unlink(scratch.c_str());
        SetScratchFile(nullptr);
        return StepResult::Failure(std::string("cannot write the PDF: ") + std::strerror(renameError));
    }
    if (!ok) {
        unlink(scratch.c_str());
        SetScratchFile(nullptr);
        return StepResult::Failure(std::string("cannot write the PDF: ") + std::strerror(error ? error : EIO));
    }
    SetScratchFile(nullptr);
    return StepResult::Success();
}
