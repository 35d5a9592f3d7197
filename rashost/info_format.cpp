#include "info_format.h"

#include <stdio.h>

#include "host/core/pixels.h"
#include "json.h"

namespace rashost {

ras::Account infoAccount(const Report &r) {
    return ras::account(r.header, r.fileSize, r.description(), r.lineCount());
}

namespace {

constexpr size_t kFirstEntries = 8;

// The data line: how the data ended and what convert does with the file.
std::string dataText(const ras::Account &a) {
    if (a.refusal) return ras::text(a.refusal) + "; convert refuses the file";
    if (a.notes.empty()) return "complete";
    return ras::text(a.notes, "; ") +
           (a.partial ? "; convert writes the picture and exits with status 6" : "");
}

}  // namespace

std::string infoText(const Report &r, const PadChoice &pad) {
    char buf[512];
    std::string s = r.path + "\n";
    auto row = [&](const char *label, const std::string &text) {
        snprintf(buf, sizeof buf, "  %-13s %s\n", label, text.c_str());
        s += buf;
    };
    const SunHeader &h = r.header;
    const ras::Account account = infoAccount(r);
    row("file size", std::to_string(r.fileSize) + " bytes");
    row("format", std::string("Sun raster, PRONOM ") + ras::kPronom + ", MIME type " +
                      ras::kMimeType);
    const bool headerCut = account.refusal.code == ras::Code::HeaderCutShort;
    snprintf(buf, sizeof buf,
             "%d x %d, depth %d, length %d, type %d (%s), map type %d, map length %d%s",
             h.width, h.height, h.depth, h.length, h.type, ras::typeName(h.type).c_str(),
             h.mapType, h.mapLength, headerCut ? " (header cut short)" : "");
    row("header", buf);
    const FileInfo &fi = r.fileInfo;
    snprintf(buf, sizeof buf, "fileKind %d, fileFlags 0x%x, formatName \"%s\"", fi.fileKind,
             unsigned(fi.fileFlags), fi.formatName);
    row("FileInfo", buf);
    if (r.sectionTypeSeen) {
        snprintf(buf, sizeof buf, "%d, %d, %d", r.sectionType[0], r.sectionType[1],
                 r.sectionType[2]);
        row("section type", buf);
    } else {
        row("section type", "none");
    }
    if (r.imageInfoSeen) {
        const ImageInfo &ii = r.imageInfo;
        snprintf(buf, sizeof buf,
                 "recordSize %d, imageFlags 0x%x, imageWidth %d, imageHeight %d, "
                 "unitWidth %d, unitHeight %d, bitsPerPixel %d, planeCount %d",
                 ii.recordSize, unsigned(ii.imageFlags), ii.imageWidth, ii.imageHeight,
                 ii.unitWidth, ii.unitHeight, ii.bitsPerPixel, ii.planeCount);
        row("ImageInfo", buf);
    } else {
        row("ImageInfo", "none (only BreakFileEnd)");
    }
    if (r.paletteSeen) {
        std::string p = std::to_string(r.palette.size()) + " entries";
        for (size_t i = 0; i < r.palette.size() && i < kFirstEntries; i++) {
            const Rgb8 &c = r.palette[i];
            snprintf(buf, sizeof buf, "%s(%u, %u, %u)", i ? " " : ": ", c.r, c.g, c.b);
            p += buf;
        }
        if (r.palette.size() > kFirstEntries) p += " ...";
        row("palette", p);
    } else {
        row("palette", "none");
    }
    if (pad.applies)
        row("pad", std::string(ras::padName(pad.layout)) +
                       (pad.detected ? ", detected" : ", forced by --pad") + " (the pad byte " +
                       (pad.varies ? "varies)" : "is constant)"));
    snprintf(buf, sizeof buf, "%zu delivered, imageHeight %d%s; %zu VwStreamRead call%s",
             size_t(r.linesDelivered), r.imageInfoSeen ? r.imageInfo.imageHeight : 0,
             r.lastLineIncomplete ? ", the last incomplete" : "", r.readCalls,
             r.readCalls == 1 ? "" : "s");
    row("lines", buf);
    std::string end = r.sectionEnded ? "BreakSectionEnd" : "";
    if (r.fileEnded) end += end.empty() ? "BreakFileEnd" : ", BreakFileEnd";
    row("end", end.empty() ? "none" : end);
    row("data", dataText(account));
    const std::vector<ras::Portability> points = r.portability();
    for (const ras::Portability &p : points)
        row("portability", std::string(p.code) + ": " + p.text);
    if (!points.empty()) row("measured", ras::kReadersMeasured);
    return s;
}

std::string infoJson(const Report &r, const PadChoice &pad, const InfoFixity &fixity) {
    const ras::Account account = infoAccount(r);
    std::string s = "{\"file\":" + jsonString(r.path);
    s += ",\"fileSize\":" + std::to_string(r.fileSize);
    s += std::string(",\"pronom\":") + jsonString(ras::kPronom);
    s += std::string(",\"mime\":") + jsonString(ras::kMimeType);
    const SunHeader &h = r.header;
    s += ",\"header\":{\"magic\":" + std::to_string(h.magic) +
         ",\"width\":" + std::to_string(h.width) + ",\"height\":" + std::to_string(h.height) +
         ",\"depth\":" + std::to_string(h.depth) + ",\"length\":" + std::to_string(h.length) +
         ",\"type\":" + std::to_string(h.type) + ",\"mapType\":" + std::to_string(h.mapType) +
         ",\"mapLength\":" + std::to_string(h.mapLength) +
         ",\"typeName\":" + jsonString(ras::typeName(h.type)) + "}";
    const FileInfo &fi = r.fileInfo;
    s += ",\"fileInfo\":{\"fileKind\":" + std::to_string(fi.fileKind) +
         ",\"fileFlags\":" + std::to_string(fi.fileFlags) +
         ",\"formatName\":" + jsonString(fi.formatName) + "}";
    if (r.sectionTypeSeen)
        s += ",\"sectionType\":[" + std::to_string(r.sectionType[0]) + "," +
             std::to_string(r.sectionType[1]) + "," + std::to_string(r.sectionType[2]) + "]";
    else
        s += ",\"sectionType\":null";
    if (r.imageInfoSeen) {
        const ImageInfo &ii = r.imageInfo;
        s += ",\"imageInfo\":{\"recordSize\":" + std::to_string(ii.recordSize) +
             ",\"imageFlags\":" + std::to_string(ii.imageFlags) +
             ",\"imageWidth\":" + std::to_string(ii.imageWidth) +
             ",\"imageHeight\":" + std::to_string(ii.imageHeight) +
             ",\"unitWidth\":" + std::to_string(ii.unitWidth) +
             ",\"unitHeight\":" + std::to_string(ii.unitHeight) +
             ",\"bitsPerPixel\":" + std::to_string(ii.bitsPerPixel) +
             ",\"planeCount\":" + std::to_string(ii.planeCount) + "}";
    } else {
        s += ",\"imageInfo\":null";
    }
    if (r.paletteSeen) {
        s += ",\"palette\":{\"size\":" + std::to_string(r.palette.size()) + ",\"first\":[";
        for (size_t i = 0; i < r.palette.size() && i < kFirstEntries; i++) {
            const Rgb8 &c = r.palette[i];
            s += (i ? ",[" : "[") + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                 std::to_string(c.b) + "]";
        }
        s += "]}";
    } else {
        s += ",\"palette\":null";
    }
    s += ",\"lines\":{\"delivered\":" + std::to_string(r.linesDelivered) +
         ",\"imageHeight\":" + std::to_string(r.imageInfoSeen ? r.imageInfo.imageHeight : 0) +
         ",\"lastIncomplete\":" + (r.lastLineIncomplete ? "true" : "false") + "}";
    s += ",\"readCalls\":" + std::to_string(r.readCalls);
    s += std::string(",\"sectionEnd\":") + (r.sectionEnded ? "true" : "false");
    s += std::string(",\"fileEnd\":") + (r.fileEnded ? "true" : "false");
    s += std::string(",\"pad\":") +
         (pad.applies ? jsonString(ras::padName(pad.layout)) : std::string("null"));
    s += std::string(",\"padDetected\":") + (pad.applies && pad.detected ? "true" : "false");
    s += std::string(",\"data\":") + jsonString(ras::dataToken(account.first()));
    s += std::string(",\"refusal\":") +
         (account.refusal ? jsonString(ras::text(account.refusal)) : std::string("null"));
    s += ",\"notes\":[";
    for (size_t i = 0; i < account.notes.size(); i++) {
        if (i) s += ',';
        s += jsonString(ras::text(account.notes[i]));
    }
    s += "],\"portability\":[";
    std::vector<ras::Portability> points = r.portability();
    for (size_t i = 0; i < points.size(); i++) {
        if (i) s += ',';
        s += "{\"code\":";
        s += jsonString(points[i].code);
        s += ",\"text\":";
        s += jsonString(points[i].text);
        s += '}';
    }
    s += "],\"readersMeasured\":";
    s += jsonString(ras::kReadersMeasured);
    auto orNull = [](const std::string &v) { return v.empty() ? std::string("null") : jsonString(v); };
    s += ",\"sha256\":" + orNull(fixity.sha256);
    s += ",\"pixelsSha256\":" + orNull(fixity.pixelsSha256);
    return s + "}\n";
}

}  // namespace rashost
