#include "dat/zip.h"

#include "dat/input.h"

#include <QFile>
#include <QStringList>
#include <dlfcn.h>
#include <zip.h>

#include <memory>
#include <mutex>

namespace dat {

namespace {

// libzip is loaded when a zip is first read, not with the programs: it
// brings OpenSSL's libcrypto along, whose loading would cost every start
// (Info, a dump) a millisecond that only a zipped DAT needs.
constexpr char kLibzip[] = "libzip.so.4";

struct Libzip {
#define RODUVO_LIBZIP_FUNCTIONS(F)                                                                 \
    F(zip_error_init)                                                                              \
    F(zip_error_init_with_code)                                                                    \
    F(zip_error_strerror)                                                                          \
    F(zip_error_fini)                                                                              \
    F(zip_open)                                                                                    \
    F(zip_source_buffer_create)                                                                    \
    F(zip_open_from_source)                                                                        \
    F(zip_source_free)                                                                             \
    F(zip_discard)                                                                                 \
    F(zip_get_num_entries)                                                                         \
    F(zip_get_name)                                                                                \
    F(zip_stat_init)                                                                               \
    F(zip_stat_index)                                                                              \
    F(zip_strerror)                                                                                \
    F(zip_fopen_index)                                                                             \
    F(zip_fread)                                                                                   \
    F(zip_fclose)                                                                                  \
    F(zip_file_strerror)
#define RODUVO_LIBZIP_MEMBER(name) decltype(&::name) name = nullptr;
    RODUVO_LIBZIP_FUNCTIONS(RODUVO_LIBZIP_MEMBER)
#undef RODUVO_LIBZIP_MEMBER
    bool loaded = false;
};

// The library, loaded once; nullptr when it is not installed.
const Libzip* libzip() {
    static Libzip api;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = dlopen(kLibzip, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        bool all = true;
#define RODUVO_LIBZIP_LOAD(name)                                                                   \
    api.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                          \
    all = all && api.name;
        RODUVO_LIBZIP_FUNCTIONS(RODUVO_LIBZIP_LOAD)
#undef RODUVO_LIBZIP_LOAD
        // Kept loaded for the rest of the run: the functions are used again.
        api.loaded = all;
    });
    return api.loaded ? &api : nullptr;
}

struct ZipCloser {
    const Libzip* z;
    void operator()(zip_t* zip) const { z->zip_discard(zip); }
};
struct FileCloser {
    const Libzip* z;
    void operator()(zip_file_t* file) const { z->zip_fclose(file); }
};

QString zipProblem(const QString& fileName, const QString& what) {
    return tr("%1 is not a valid zip file: %2").arg(fileName, what);
}

bool isDatName(const QString& name) {
    return name.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive);
}

} // namespace

bool looksLikeZip(const char* bytes, int length) {
    return length >= 4 && bytes[0] == 'P' && bytes[1] == 'K' &&
           ((bytes[2] == '\3' && bytes[3] == '\4') || (bytes[2] == '\5' && bytes[3] == '\6'));
}

bool unzipDat(const QString& path, const QByteArray& zipBytes, const QString& fileName,
              const QString& member, qint64 maxBytes, const std::atomic<int32_t>* cancel,
              Unzipped* out, QString* error) {
    const Libzip* z = libzip();
    if (!z) {
        *error = tr("%1 is a zip, and zipped DATs need %2 (Debian's libzip4), which cannot be "
                    "loaded")
                     .arg(fileName, QLatin1String(kLibzip));
        return false;
    }
    zip_error_t problem;
    z->zip_error_init(&problem);
    std::unique_ptr<zip_t, ZipCloser> zip(nullptr, ZipCloser{z});
    if (!path.isEmpty()) {
        int code = 0;
        zip.reset(z->zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code));
        if (!zip)
            z->zip_error_init_with_code(&problem, code);
    } else {
        // The buffer stays the caller's: libzip reads it in place.
        zip_source_t* source = z->zip_source_buffer_create(
            zipBytes.constData(), zip_uint64_t(zipBytes.size()), 0, &problem);
        if (source) {
            zip.reset(z->zip_open_from_source(source, ZIP_RDONLY, &problem));
            if (!zip)
                z->zip_source_free(source);
        }
    }
    if (!zip) {
        *error = zipProblem(fileName, QString::fromUtf8(z->zip_error_strerror(&problem)));
        z->zip_error_fini(&problem);
        return false;
    }
    z->zip_error_fini(&problem);

    // The files it holds, folders left out.
    const zip_int64_t count = z->zip_get_num_entries(zip.get(), 0);
    QStringList names;
    std::vector<zip_uint64_t> indexes;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = z->zip_get_name(zip.get(), zip_uint64_t(i), 0);
        if (!name)
            continue;
        const QString text = QString::fromUtf8(name);
        if (text.endsWith(QLatin1Char('/')))
            continue;
        names << text;
        indexes.push_back(zip_uint64_t(i));
    }
    int chosen = -1;
    if (!member.isEmpty()) {
        chosen = names.indexOf(member);
        if (chosen < 0) {
            *error = tr("%1 no longer holds %2").arg(fileName, member);
            return false;
        }
    } else if (names.size() == 1) {
        chosen = 0;
    } else {
        for (int i = 0; i < names.size(); ++i) {
            if (!isDatName(names[i]))
                continue;
            if (chosen >= 0) {
                chosen = -2;
                break;
            }
            chosen = i;
        }
        if (chosen < 0) {
            *error =
                names.isEmpty()
                    ? tr("%1 is a zip that holds no file").arg(fileName)
                    : tr("%1 is a zip of %2 files: a zipped DAT holds one DAT (*.dat or *.xml)")
                          .arg(fileName)
                          .arg(names.size());
            return false;
        }
    }
    const zip_uint64_t index = indexes[size_t(chosen)];
    const QString name = names[chosen];

    zip_stat_t stat;
    z->zip_stat_init(&stat);
    if (z->zip_stat_index(zip.get(), index, 0, &stat) != 0) {
        *error = zipProblem(fileName, QString::fromUtf8(z->zip_strerror(zip.get())));
        return false;
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        *error = tr("%1: %2 is encrypted").arg(fileName, name);
        return false;
    }
    // The size the zip states is checked first, and the bytes as they come:
    // a damaged or hostile zip may state less than it holds.
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(maxBytes)) {
        *error = tooLarge(fileName + QLatin1Char('/') + name, maxBytes);
        return false;
    }
    std::unique_ptr<zip_file_t, FileCloser> file(z->zip_fopen_index(zip.get(), index, 0),
                                                 FileCloser{z});
    if (!file) {
        *error = zipProblem(fileName, QString::fromUtf8(z->zip_strerror(zip.get())));
        return false;
    }
    QByteArray bytes;
    bytes.resize(int(std::min<zip_uint64_t>((stat.valid & ZIP_STAT_SIZE) ? stat.size : 0,
                                            zip_uint64_t(maxBytes))));
    int have = 0;
    constexpr int kPieceBytes = 1 << 20;
    for (;;) {
        if (isCanceled(cancel)) {
            *error = canceledText();
            return false;
        }
        if (bytes.size() - have < kPieceBytes) {
            if (have > maxBytes) {
                *error = tooLarge(fileName + QLatin1Char('/') + name, maxBytes);
                return false;
            }
            bytes.resize(int(std::min<qint64>(maxBytes + 1, qint64(have) + kPieceBytes)));
        }
        const zip_int64_t got =
            z->zip_fread(file.get(), bytes.data() + have, zip_uint64_t(bytes.size() - have));
        if (got < 0) {
            *error = zipProblem(
                fileName,
                tr("%1: %2").arg(name, QString::fromUtf8(z->zip_file_strerror(file.get()))));
            return false;
        }
        if (got == 0)
            break;
        have += int(got);
        if (have > maxBytes) {
            *error = tooLarge(fileName + QLatin1Char('/') + name, maxBytes);
            return false;
        }
    }
    bytes.resize(have);
    out->member = name;
    out->bytes = std::move(bytes);
    return true;
}

} // namespace dat
