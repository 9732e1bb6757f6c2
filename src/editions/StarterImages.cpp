/*
 * Hands out the generated image arrays with their emulator flags; each StarterImageSet points at
 * its array, so nothing is copied.
 */
#include "editions/StarterImages.h"

// Defined in the sources the build generates (cmake/StarterImages.cmake).
namespace velmor::starterdata {
extern const std::uint8_t kStarterImagesFr[10][0x2100];
extern const bool kStarterImagesFrEmulator;
extern const std::uint8_t kStarterImagesNl[10][0x2100];
extern const bool kStarterImagesNlEmulator;
}  // namespace velmor::starterdata

namespace velmor {

// Ties the dimensions declared above to the constants that Image() indexes with; changing only one
// side stops the build.
static_assert(sizeof(starterdata::kStarterImagesFr) == kStarterImageCount * kStarterImageSize);
static_assert(sizeof(starterdata::kStarterImagesNl) == kStarterImageCount * kStarterImageSize);

StarterImageSet StarterImagesFr() { return {starterdata::kStarterImagesFr, starterdata::kStarterImagesFrEmulator}; }

StarterImageSet StarterImagesNl() { return {starterdata::kStarterImagesNl, starterdata::kStarterImagesNlEmulator}; }

}  // namespace velmor
