/*
 * Tries the pool digits in order for each name, so the digit's rank decides, not its place: a
 * first name COM21 becomes COM2&1. A name holding no digit still in the pool keeps its plain
 * caption.
 */
#include "components/PortCaptions.h"

namespace velmor {

std::vector<std::string> AcceleratorCaptions(const std::vector<std::string>& names) {
    std::string pool = kAcceleratorDigits;
    std::vector<std::string> captions;
    captions.reserve(names.size());
    for (const auto& name : names) {
        std::string caption = name;
        for (std::size_t k = 0; k < pool.size(); ++k) {
            const auto at = caption.find(pool[k]);
            if (at == std::string::npos) continue;
            caption.insert(at, 1, '&');
            pool.erase(k, 1);
            break;
        }
        captions.push_back(std::move(caption));
    }
    return captions;
}

}  // namespace velmor
