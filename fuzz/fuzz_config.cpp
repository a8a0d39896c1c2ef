// libFuzzer entry for the configuration file reader: any bytes as a file's
// text. A text that is accepted is written, read again and written again:
// the two writings must be the same bytes, and the second reading must accept
// what the first writing produced.
#include "config.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    QString error;
    const std::optional<driver::Config> first = driver::parseConfig(text, &error);
    if (!first) {
        if (error.isEmpty())
            __builtin_trap();   // a refusal always says why
        return 0;
    }
    const QByteArray written = driver::toJson(*first);
    const std::optional<driver::Config> second = driver::parseConfig(written, &error);
    if (!second || driver::toJson(*second) != written)
        __builtin_trap();
    return 0;
}
