"""Files written whole: a reader sees the old content or the new, never a part, and a
write that fails leaves nothing behind."""

import os

# What a file being written whole is called until it is renamed into place.
PART = ".part"


def write_whole(path: str, text: str) -> None:
    """Writes text beside path and renames it over path; on any failure the partial file
    is removed and the failure raised."""
    part = path + PART
    try:
        with open(part, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(part, path)
    except BaseException:
        try:
            os.remove(part)
        except OSError:
            pass
        raise
