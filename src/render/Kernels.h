// Resampling kernels: one block of a voice's raw signal, read around each
// frame's source position and interpolated, in the encoding's own scale.
#pragma once

namespace tv {

class RenderContext;
struct Voice;

enum Quality : int {
    kQualityNormal = 0, // 2 points, linear
    kQualityHigh = 1,   // 6 points, fifth-order Lagrange
    kQualityMedium = 2, // 4 points, Catmull-Rom
};

using Kernel = void (*)(RenderContext& context, Voice& voice, int count);

// The kernel for the voice's residence, layout and encoding at this quality;
// a silent kernel for combinations nothing plays (streamed 8-bit).
Kernel selectKernel(int quality, const Voice& voice);

// Moves a streamed voice's position as its kernel would, reading nothing.
void advanceOnly(RenderContext& context, Voice& voice, int count);

} // namespace tv
