// Whether a file in the user's own folders may be trusted: another user who can write in
// one of those folders, or who owns the file or a link to it, could plant settings or
// have our writes land in a file of theirs. The checks refuse such places and say why.
#pragma once

#include <QString>

namespace platform {

// Why a place may not be used: error 0 when it may; otherwise an errno, EPERM for a
// place refused for its owner or mode, with the reason that names the path.
struct PlaceRefusal {
    int error = 0;
    QString reason;
    bool refused() const { return error != 0; }
};

enum class Owners { Us, UsOrRoot };

// True when path is a folder of our effective uid that neither group nor others may
// write in (a link to one counts as that folder).
bool FolderIsOursAlone(const QString& path);

// The folders from / down to folder, which lies in or is base: base and the folders
// below it must be owned as owners says and writable by no group and no others; those
// above base must be root's or ours and writable by nobody else, unless sticky (/tmp).
// A link on the way is taken only when root or we own it, and counts as where it leads.
// The walk ends at the first folder that is not there: we make the rest ourselves.
PlaceRefusal CheckFolderChain(const QString& base, const QString& folder, Owners owners);

// A file in a folder that passed CheckFolderChain: a symbolic link is followed only when
// we (or root, with UsOrRoot) own both it and the folder it sits in, hop by hop; what it
// leads to, when it is there, must be owned so too. Nothing there passes.
PlaceRefusal CheckFileOwner(const QString& path, Owners owners);

}  // namespace platform
