// libFuzzer entry for the HEX reader core: any bytes as a file's text.
#include "hexreader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const hexfile::Images images = hexfile::read(text);
    if (images.ok) {
        const hexfile::Selection s = hexfile::select(images);
        // The images never grow past their areas' buffers.
        if (s.FlashContent.size() > int(hexfile::kApplicationBuffer) || s.DataContent.size() != int(hexfile::kDataSize))
            __builtin_trap();
    }
    return 0;
}
