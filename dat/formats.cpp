#include "dat/formats.h"

#include "dat/clrmamepro.h"
#include "dat/logiqx.h"
#include "dat/software_list.h"

#include <cstring>

namespace dat {

const FormatRow kFormats[] = {
    {Format::Logiqx, "Logiqx XML", Syntax::Xml, nullptr, makeLogiqxHandler, nullptr},
    {Format::Clrmamepro, "clrmamepro", Syntax::Clrmamepro, nullptr, nullptr, readClrmamepro},
    {Format::SoftwareList, "MAME software list", Syntax::Xml, "softwarelist software",
     makeSoftwareListHandler, nullptr},
    {Format::Zip, "zip", Syntax::Zip, nullptr, nullptr, nullptr},
};
const int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);

const FormatRow* formatRow(Format format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format)
            return &row;
    return nullptr;
}

const FormatRow& xmlFormatForRoot(QLatin1String root) {
    const FormatRow* other = nullptr;
    for (const FormatRow& row : kFormats) {
        if (row.syntax != Syntax::Xml)
            continue;
        if (!row.xmlRoots) {
            other = &row;
            continue;
        }
        for (const char* name = row.xmlRoots; *name;) {
            const size_t length = strcspn(name, " ");
            if (QLatin1String(name, int(length)) == root)
                return row;
            name += length;
            name += strspn(name, " ");
        }
    }
    return *other;
}

} // namespace dat
