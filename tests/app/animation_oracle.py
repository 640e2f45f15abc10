"""Prints, for each GIF named on the command line, one line: the file name and a digest of
the animation as an independent decoder composes it (Pillow, or ImageMagick's convert with
-coalesce), consecutive frames that show the same picture counted as one. Fully
transparent pixels count as transparent black, whatever color the decoder left in them
(ImageMagick fills with the background color at alpha 0). A file the
decoder refuses prints "refused" instead.

    animation_oracle.py pillow|imagemagick CONVERT-PROGRAM FILE...
"""
import hashlib
import subprocess
import sys


from PIL import Image, ImageSequence


def normalized(frame):
    visible = frame.getchannel("A").point(lambda alpha: 255 if alpha else 0)
    return Image.composite(frame, Image.new("RGBA", frame.size, 0), visible).tobytes()


def pillow_frames(path):
    with Image.open(path) as image:
        for frame in ImageSequence.Iterator(image):
            yield normalized(frame.convert("RGBA"))


def imagemagick_frames(convert, path):
    size = subprocess.run([convert, path + "[0]", "-format", "%W %H", "info:"],
                          capture_output=True, text=True, check=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    data = subprocess.run([convert, path, "-coalesce", "-depth", "8", "rgba:-"],
                          capture_output=True, check=True).stdout
    step = width * height * 4
    for start in range(0, len(data), step):
        yield normalized(Image.frombytes("RGBA", (width, height), data[start:start + step]))


def digest(frames):
    shown = []
    for frame in frames:
        if not shown or shown[-1] != frame:
            shown.append(frame)
    total = hashlib.sha256()
    for frame in shown:
        total.update(hashlib.sha256(frame).digest())
    return f"{len(shown)}:{total.hexdigest()[:16]}"


def main():
    decoder, convert, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    for path in files:
        try:
            frames = pillow_frames(path) if decoder == "pillow" else \
                imagemagick_frames(convert, path)
            print(path, digest(frames))
        except Exception:
            print(path, "refused")


main()
