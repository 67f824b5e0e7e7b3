// Scrolling and blanking regions of the target buffer; saving the whole
// screen with its cursor position.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform.h"
#include "rt.h"
#include "scrnio.h"

// A saved screen: the image, the cursor as the BIOS reported it, and ten
// spare bytes as the shadow buffer has.
struct savedscrn {
    uint8_t image[vidbytes];
    uint16_t row, col;
    uint8_t spare[10];
};

namespace {

// never more than an image holds, whatever scrnbytes says
uint16_t imagebytes() { return std::min<uint16_t>(scrnbytes, vidbytes); }

// The saved screens handed out and not yet restored or freed.  A block
// that is not one of them is never read: any other heap block (an fcb, a
// buffer) is far shorter than a saved screen.
std::vector<savedscrn*> live;

// Takes s off the list; anything else ends the run as the heap does for a
// block it did not hand out (null is never one).
void forget(savedscrn* s)
{
    auto at = std::find(live.begin(), live.end(), s);
    if (at != live.end()) {
        live.erase(at);
        return;
    }
    xfree(nullptr);  // does not return
}

}  // namespace

void scrnscroll(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t amount)
{
    scrndirty = 1;
    if (top > bottom || left > right)
        return;
    if (amount == 0)
        amount = -25;
    scrninit();
    // initialisation clears the flag; this is a write all the same
    scrndirty = 1;
    // a region reaching past the screen is cut to the screen
    int t = std::max<int>(top, 0), b = std::min<int>(bottom, 24);
    int l = std::max<int>(left, 0), r = std::min<int>(right, 79);
    if (t > b || l > r)
        return;
    size_t w = size_t(r - l + 1) * 2;
    int step = amount < 0 ? 1 : -1;
    int first = amount < 0 ? t : b, last = amount < 0 ? b : t;
    for (int row = first;; row += step) {
        uint8_t* src = scrnbuf + row * 160 + l * 2;
        int d = row + amount;
        if (d >= t && d <= b)
            std::memcpy(scrnbuf + d * 160 + l * 2, src, w);
        for (size_t i = 0; i < w; i += 2) {
            src[i] = ' ';
            src[i + 1] = uint8_t(fillattr);
        }
        if (row == last)
            break;
    }
}

void scrollup(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t n)
{
    scrnscroll(top, left, bottom, right, int16_t(-n));
}

void scrolldown(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t n)
{
    scrnscroll(top, left, bottom, right, n);
}

uint16_t scrollattr(uint16_t attr)
{
    fillattr = attr;
    return attr;
}

savedscrn* scrnsave()
{
    scrninit();
    auto* s = static_cast<savedscrn*>(xalloc(sizeof(savedscrn)));
    std::memcpy(s->image, scrnbuf, imagebytes());
    cursread(0, &s->row, &s->col);
    live.push_back(s);
    return s;
}

void scrnrestor(savedscrn* s)
{
    scrninit();
    // a block scrnsave did not make, or one given back already, stops the
    // run before anything is copied from it
    forget(s);
    std::memcpy(scrnbuf, s->image, imagebytes());
    scrncurs(int16_t(s->row), int16_t(s->col));
    xfree(s);
}

void scrnfree(savedscrn* s)
{
    forget(s);
    xfree(s);
}
