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
        // Every byte reported as not fitting came from two digits of the text,
        // and its range holds it.
        const hexfile::Fit &f = images.fit;
        if (quint64(f.bytesOutside) + f.bytesPastApplication > quint64(size) / 2
            || (f.bytesOutside && f.outsideLast < f.outsideFirst)
            || (f.bytesPastApplication && f.pastLast - f.pastFirst + 1 > f.bytesPastApplication))
            __builtin_trap();
    } else if (images.error == hexfile::LoadError::None) {
        __builtin_trap();   // a failure always says why
    }
    return 0;
}
