// What the editor asks of whoever hosts the sampler (a plug-in format's
// adapter, the program): the host's kind, and room for its window. Answered
// on the host's user-interface thread.
#pragma once

namespace tv {

// Host kinds the editor distinguishes: they name the outputs differently.
enum HostKind : int {
    kHostOther = 0,
    kHostEmagic = 1,
    kHostImageLine = 2,
    kHostSteinberg = 3,
    kHostTwelveTone = 4,
};

class EditorHost {
public:
    virtual HostKind hostKind() const = 0;
    // Whether the host can give the editor's window another size.
    virtual bool hostCanSizeWindow() const = 0;
    // Asks the host to resize the editor's window; host thread only. False
    // when the host cannot or refused.
    virtual bool askHostForEditorSize(int width, int height) = 0;

protected:
    ~EditorHost() = default;
};

} // namespace tv
