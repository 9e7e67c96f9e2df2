// JUCE's X11 declarations and its loaded X11 functions: the plug-in links no
// X11 library of its own.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ScreenArea.h"

juce::Rectangle<int> usableScreenArea(const juce::Displays::Display& display)
{
    const juce::Rectangle<int> whole = display.userArea;
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* x = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (x == nullptr)
        return whole;
    auto* xlib = juce::X11Symbols::getInstance();
    const ::Window root = xlib->xRootWindow(x, xlib->xDefaultScreen(x));
    const Atom workArea = juce::XWindowSystemUtilities::Atoms::getIfExists(x, "_NET_WORKAREA");
    const Atom currentDesktop = juce::XWindowSystemUtilities::Atoms::getIfExists(x, "_NET_CURRENT_DESKTOP");
    if (workArea == None)
        return whole;

    long desktop = 0;
    if (currentDesktop != None)
    {
        juce::XWindowSystemUtilities::GetXProperty current(x, root, currentDesktop, 0, 1, false, XA_CARDINAL);
        if (current.success && current.actualFormat == 32 && current.numItems == 1)
            desktop = *reinterpret_cast<const long*>(current.data);
    }
    // Four numbers a desktop: x, y, width, height, in physical pixels.
    juce::XWindowSystemUtilities::GetXProperty area(x, root, workArea, desktop * 4, 4, false, XA_CARDINAL);
    if (!area.success || area.actualFormat != 32 || area.numItems != 4)
        return whole;
    const long* v = reinterpret_cast<const long*>(area.data);
    const double scale = display.scale > 0.0 ? display.scale : 1.0;
    const juce::Rectangle<int> published = juce::Rectangle<double>(double(v[0]), double(v[1]), double(v[2]), double(v[3]))
                                               .transformedBy(juce::AffineTransform::scale(1.0 / scale))
                                               .getSmallestIntegerContainer();
    const auto inside = whole.getIntersection(published);
    return inside.isEmpty() ? whole : inside;
#else
    return whole;
#endif
}

void setWindowSizeHints(juce::Component& window, juce::Rectangle<int> minimum, juce::Rectangle<int> maximum,
                        double ratio, juce::Point<int> frame)
{
#if JUCE_LINUX || JUCE_BSD
    auto* peer = window.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* x = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (peer == nullptr || x == nullptr)
        return;
    auto* xlib = juce::X11Symbols::getInstance();
    XSizeHints* hints = xlib->xAllocSizeHints();
    if (hints == nullptr)
        return;
    const double scale = peer->getPlatformScaleFactor();
    const auto physical = [scale](int v) { return juce::roundToInt(v * scale); };
    // Where the window is and its size, as JUCE states them: without them a
    // window manager may place the window anew.
    const auto bounds = peer->getBounds();
    hints->flags = USPosition | USSize | PMinSize | PMaxSize | PAspect | PBaseSize;
    hints->x = physical(bounds.getX());
    hints->y = physical(bounds.getY());
    hints->width = physical(bounds.getWidth());
    hints->height = physical(bounds.getHeight());
    hints->min_width = physical(minimum.getWidth());
    hints->min_height = physical(minimum.getHeight());
    hints->max_width = physical(maximum.getWidth());
    hints->max_height = physical(maximum.getHeight());
    // The ratio applies to the size less the base size: the window's frame.
    hints->base_width = physical(frame.x);
    hints->base_height = physical(frame.y);
    // A pixel's rounding either way is accepted, so that the window manager
    // and the editor never chase each other over it.
    constexpr int kDenominator = 10000;
    constexpr double kSlack = 0.004;
    hints->min_aspect.x = juce::roundToInt(ratio * (1.0 - kSlack) * kDenominator);
    hints->max_aspect.x = juce::roundToInt(ratio * (1.0 + kSlack) * kDenominator);
    hints->min_aspect.y = hints->max_aspect.y = kDenominator;
    const auto windowH = reinterpret_cast<::Window>(peer->getNativeHandle());

    // Written only when they differ from what the window holds: each write
    // makes the window manager look at the window again.
    juce::XWindowSystemUtilities::GetXProperty held(x, windowH, XA_WM_NORMAL_HINTS, 0, 18, false, XA_WM_SIZE_HINTS);
    const long* h = reinterpret_cast<const long*>(held.data);
    const bool same = held.success && held.actualFormat == 32 && held.numItems >= 17
                      && (h[0] & (PMinSize | PMaxSize | PAspect | PBaseSize)) == (PMinSize | PMaxSize | PAspect | PBaseSize)
                      && h[5] == hints->min_width && h[6] == hints->min_height && h[7] == hints->max_width
                      && h[8] == hints->max_height && h[11] == hints->min_aspect.x && h[12] == hints->min_aspect.y
                      && h[13] == hints->max_aspect.x && h[14] == hints->max_aspect.y && h[15] == hints->base_width
                      && h[16] == hints->base_height;
    if (!same)
        xlib->xSetWMNormalHints(x, windowH, hints);
    xlib->xFree(hints);
#else
    juce::ignoreUnused(window, minimum, maximum, ratio, frame);
#endif
}
