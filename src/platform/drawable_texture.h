// Textures made once in the layout GTK's software renderer draws from.
//
// GTK's cairo renderer (the one chosen on machines whose OpenGL is a
// software rasteriser) keeps nothing of a texture between frames: each
// frame that touches a texture copies all of it, at full size, into
// premultiplied BGRA, pixel by pixel through a conversion when the texture
// holds anything else (a decoded PNG holds straight RGBA, a JPEG RGB). A
// picture under an animation paid that for its whole size ten times a
// second. A texture from here is already in that layout, and no larger than
// it is drawn, so the per-frame copy is a plain copy of few pixels.
//
//   GdkTexture* shown = platform::drawableTexture(decoded, 2 * side);
//   GdkTexture* logo = platform::drawableTextureFromFile(svg, 32);
//
// THREAD-SAFETY: any thread; nothing is shared.
#pragma once

typedef struct _GdkTexture GdkTexture;

namespace orvik::platform {

// A new reference to a copy of `texture` in premultiplied BGRA. With
// `shorterSide` > 0, a larger picture is scaled down (keeping its shape) so
// its shorter side has that many pixels: enough to cover a square of that
// side. Null when `texture` is null or memory runs out.
GdkTexture* drawableTexture(GdkTexture* texture, int shorterSide = 0);

// The picture in the file (any format gdk-pixbuf reads, SVG drawn at that
// size), fitted inside `side` × `side` pixels keeping its shape, as above.
// Null when the file cannot be read as a picture.
GdkTexture* drawableTextureFromFile(const char* path, int side);

}  // namespace orvik::platform
