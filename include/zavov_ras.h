/*
 * zavov_ras.h - the contract between a viewing host and the Sun raster
 * filter zavov_ras.so.
 *
 * The host loads the library, fills a FilterRtns table with VwGetRtns and
 * drives one RasProc instance record per open file:
 *
 *   VwAllocProc, VwLocalUp, VwSetSoRtn (each routine), VwSetUser,
 *   VwStreamOpen, VwStreamSection, VwStreamRead (until BreakFileEnd),
 *   VwStreamClose, VwFreeProc.
 *
 * The filter reads through the host's HostFile and reports everything it
 * finds through output routines registered by id.  Every routine receives
 * its own arguments as 32-bit values followed by user1 and user2.
 *
 * Compiles as C99 and as C++.  In a build with 4-byte pointers (i386) the
 * layout below is the binary contract and is pinned by static assertions;
 * a build with wider pointers lays the same fields out at their natural
 * alignment and reports its own sizes through VwGetInfo ids 1 and 2.
 */
#ifndef ZAVOV_RAS_H
#define ZAVOV_RAS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RAS_API __attribute__((visibility("default")))
#else
#define RAS_API
#endif

/* The file id the host gives VwStreamOpen for a Sun raster file. */
#define RAS_FILE_ID 1559
/* Number of output routine slots in an instance record (ids 1 to 118). */
#define RAS_ROUTINE_SLOTS 118
/* Number of entry-point slots in FilterRtns. */
#define RAS_FILTER_SLOTS 32
/* The entry-table version a host gives VwGetRtns to have all of the
 * RAS_FILTER_SLOTS slots written (every version from this one up does). */
#define RAS_RTNS_VERSION 29
/* What VwStreamOpen returns: the stream is open, or the file id was not
 * RAS_FILE_ID and nothing was changed. */
#define RAS_OPEN_ACCEPTED 0
#define RAS_OPEN_REFUSED (-1)
/* Sizes of the 32-bit contract. */
#define RAS_SAVE_SIZE_I386 24
#define RAS_ROUTINES_OFFSET_I386 96
#define RAS_PROC_SIZE_I386 584

/* Output routine ids. */
enum RasRoutineId {
    RtnBreak = 5,
    RtnSectionType = 18,
    RtnImageInfo = 26,
    RtnPaletteBegin = 27,
    RtnPaletteEntry = 28,
    RtnPaletteEnd = 29,
    RtnScanLine = 30
};

/* Kinds passed as the first argument of RtnBreak. */
enum RasBreakKind {
    BreakFileEnd = 2,
    BreakSectionEnd = 3,
    BreakScanLine = 8
};

/* VwGetInfo ids.  VwGetInfo answers 1 for every id from InfoFirst to
 * InfoLast and writes the answer at the start of the caller's storage; any
 * other id gives 0 and leaves the storage alone.  The ids not named here
 * answer fixed numbers: 3 to 6 the 16-bit 4, 400, 440 and 1, 10 and 11 a
 * 16-bit 0, 13 a 32-bit 0. */
enum RasInfoId {
    InfoFirst = 1,
    InfoSaveSize = 1,       /* 16-bit: sizeof(RasSave), what VwGetData copies */
    InfoRoutinesOffset = 2, /* 16-bit: offsetof(RasProc, routines) */
    InfoFileIds = 7,        /* 16-bit: each RasOverlayId record's file id */
    InfoBuildDate = 8,      /* "Mmm dd yyyy" and NUL: RAS_INFO_DATE_SIZE bytes */
    InfoBuildTime = 9,      /* "hh:mm:ss" and NUL: RAS_INFO_TIME_SIZE bytes */
    InfoByteOrder = 12,     /* 32-bit: 0x12345678 in the machine's byte order */
    InfoLast = 13
};
#define RAS_INFO_DATE_SIZE 12
#define RAS_INFO_TIME_SIZE 9

/* ------------------------------------------------------------------ */
/* The host's file handle.                                             */
/* ------------------------------------------------------------------ */

typedef struct HostFile HostFile;

/* Word 1: place up to count bytes in buf and store how many at *got, on
 * every call.  0 bytes is the end of the data, whatever the status. */
typedef int32_t (*HostReadOp)(HostFile *file, uint8_t *buf, uint32_t count,
                              int32_t *got);
/* Word 3: move to offset; the filter uses origin 0 (start of file) only. */
typedef int32_t (*HostSeekOp)(HostFile *file, uint32_t origin, int32_t offset);
/* Word 4: store the current position at *pos; status 0 on success. */
typedef int32_t (*HostTellOp)(HostFile *file, int32_t *pos);
/* Words the filter never uses. */
typedef void (*HostUnusedOp)(void);

/* The table of operation addresses a HostFile begins with.  A host may
 * append operations of its own after word 4. */
typedef struct HostFileOps {
    HostUnusedOp op0;
    HostReadOp read;
    HostUnusedOp op2;
    HostSeekOp seek;
    HostTellOp tell;
} HostFileOps;

/* A host's handle object starts with this; it may carry more after it. */
struct HostFile {
    const HostFileOps *ops;
};

/* ------------------------------------------------------------------ */
/* Output routines.                                                    */
/* ------------------------------------------------------------------ */

/* The untyped address held in a routine slot.  Each id has its own
 * argument list; the filter calls the seven below through these types. */
typedef void (*RasRoutine)(void);

typedef struct ImageInfo ImageInfo;

/* Id 5.  The low 16 bits of the answer are read after BreakScanLine only:
 * 1 means return now, anything else means go on. */
typedef int32_t (*RtnBreakFn)(int32_t kind, int32_t zero, uint32_t user1,
                              uint32_t user2);
/* Id 18: arguments 4, 0, 0. */
typedef void (*RtnSectionTypeFn)(int32_t kind, int32_t a, int32_t b,
                                 uint32_t user1, uint32_t user2);
/* Id 26: the description, valid during the call only. */
typedef void (*RtnImageInfoFn)(const ImageInfo *info, uint32_t user1,
                               uint32_t user2);
/* Ids 27 and 29. */
typedef void (*RtnPaletteMarkFn)(uint32_t user1, uint32_t user2);
/* Id 28: each component is the colour-map byte sign-extended (0xFF
 * arrives as -1); its low 8 bits are the byte. */
typedef void (*RtnPaletteEntryFn)(int32_t red, int32_t green, int32_t blue,
                                  uint32_t user1, uint32_t user2);
/* Id 30: the filter's line buffer; the next line overwrites it. */
typedef void (*RtnScanLineFn)(const uint8_t *line, uint32_t user1,
                              uint32_t user2);

/* ------------------------------------------------------------------ */
/* Records exchanged with the host.                                    */
/* ------------------------------------------------------------------ */

/* Decoder states held in rleState. */
enum RasRleState {
    RleLiteral = 0, /* the next byte begins a code */
    RleEscape = 1,  /* the byte at bufPos is 0x80, seen, not consumed */
    RleCount = 2,   /* escape consumed; the next byte is the count */
    RleValue = 3,   /* count in runCount; the next byte is the value */
    RleRun = 4      /* runCount + 1 copies of runValue still to write */
};

/* The save area: the leading bytes of RasProc that VwGetData and VwSetData
 * copy.  It carries decoding from one VwStreamRead to the next. */
typedef struct RasSave {
    int32_t dataPos;     /* offset where the next VwStreamRead resumes */
    uint16_t resetWord;  /* set to 0 by VwStreamSection */
    uint8_t reserved6[2];
    int32_t bufPos;      /* index in readBuf of the next unread byte */
    int32_t bufCount;    /* unread bytes left in readBuf */
    uint8_t *readBuf;    /* the 128-byte input buffer */
    uint8_t rleState;    /* RleLiteral .. RleRun */
    uint8_t runValue;    /* value byte of the current run */
    uint16_t runCount;   /* count of the current run */
} RasSave;

/* The instance record, one per stream.  Its leading fields repeat RasSave
 * field for field. */
typedef struct RasProc {
    int32_t dataPos;
    uint16_t resetWord;
    uint8_t reserved6[2];
    int32_t bufPos;
    int32_t bufCount;
    uint8_t *readBuf;
    uint8_t rleState;
    uint8_t runValue;
    uint16_t runCount;
    uint8_t reserved24[4];
    HostFile *fileHandle; /* the handle given to VwStreamOpen */
    uint16_t fileId;      /* the file id given to VwStreamOpen */
    uint8_t reserved34[2];
    /* The Sun raster header, converted to the machine's byte order. */
    int32_t magic;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t length;
    int32_t type;
    int32_t mapType;
    int32_t mapLength;
    uint16_t lineSize;    /* bytes per line in the file */
    uint16_t lineBufSize; /* size of lineBuf */
    uint8_t reserved72[4];
    uint8_t *lineBuf;     /* the line handed to RtnScanLine */
    uint8_t *redMap;
    uint8_t *greenMap;
    uint8_t *blueMap;
    uint16_t endOfData;   /* 1 once a read delivered no bytes */
    uint8_t reserved94[2];
    RasRoutine routines[RAS_ROUTINE_SLOTS]; /* slot order, not id order */
    uint32_t user1;
    uint32_t user2;
    uint8_t reserved576[8];
} RasProc;

/* What VwStreamOpen writes for the host: 25 bytes, nothing beyond. */
typedef struct FileInfo {
    int32_t fileKind;     /* 4 */
    int32_t fileFlags;    /* 0x30100 */
    char formatName[40];  /* "SunRaster Format" and its NUL */
} FileInfo;

/* The description of the section, passed to RtnImageInfo. */
struct ImageInfo {
    int32_t recordSize;   /* 52 */
    int32_t imageFlags;   /* 0x20, or 0x44 for 1 bit without colour map */
    int32_t imageWidth;   /* low 16 bits of width */
    int32_t imageHeight;  /* low 16 bits of height */
    int32_t unitWidth;    /* as imageWidth */
    int32_t unitHeight;   /* 1 */
    int32_t bitsPerPixel; /* depth */
    int32_t planeCount;   /* 1 */
    int32_t reserved1;
    int32_t reserved2;
    uint8_t reserved3[12];
};

/* The file kinds the filter handles (RasOverlayId holds one). */
typedef struct OverlayInfo {
    uint16_t overlayFileId; /* 1559 */
    uint8_t overlayKind;    /* 4 */
    char overlayName[41];   /* "SunRaster Format", NUL-padded */
} OverlayInfo;

/* ------------------------------------------------------------------ */
/* Entry points.                                                       */
/* ------------------------------------------------------------------ */

typedef int32_t (*VwStreamOpenFn)(HostFile *file, uint16_t fileId,
                                  int32_t unused, FileInfo *info,
                                  RasProc *proc);
typedef int32_t (*VwStreamSectionFn)(HostFile *file, RasProc *proc);
typedef int32_t (*VwStreamReadFn)(HostFile *file, RasProc *proc);
typedef int32_t (*VwStreamTellFn)(HostFile *file, RasProc *proc);
typedef int32_t (*VwStreamSeekFn)(HostFile *file, RasProc *proc);
typedef uint16_t (*VwGetInfoFn)(void *answer, uint16_t id);
typedef void (*VwGetDataFn)(void *save, RasProc *proc);
typedef void (*VwSetDataFn)(const void *save, RasProc *proc);
typedef void (*VwLocalUpFn)(uint32_t value, uint32_t *location,
                            RasProc *proc);
typedef void (*VwLocalDownFn)(uint32_t value, uint32_t *location);
typedef RasProc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(RasProc *proc);
typedef void (*VwSetUserFn)(uint32_t user1, uint32_t user2, RasProc *proc);
typedef void (*VwSetSoRtnFn)(int16_t id, RasRoutine routine, RasProc *proc);
typedef void (*VwStreamCloseFn)(HostFile *file, RasProc *proc);
typedef void (*VwNoEffectFn)(void);
typedef void (*RasEntry)(void);

/* The host's table of entry points, filled by VwGetRtns. */
typedef struct FilterRtns {
    VwStreamOpenFn StreamOpen;       /* 0 */
    VwStreamSectionFn StreamSection; /* 1 */
    VwStreamReadFn StreamRead;       /* 2 */
    VwStreamTellFn StreamTell;       /* 3 */
    VwStreamSeekFn StreamSeek;       /* 4 */
    VwGetInfoFn GetInfo;             /* 5 */
    VwGetDataFn GetData;             /* 6 */
    VwSetDataFn SetData;             /* 7 */
    VwLocalUpFn LocalUp;             /* 8 */
    VwLocalDownFn LocalDown;         /* 9 */
    VwAllocProcFn AllocProc;         /* 10 */
    VwFreeProcFn FreeProc;           /* 11 */
    VwSetUserFn SetUser;             /* 12 */
    VwSetSoRtnFn SetSoRtn;           /* 13 */
    VwStreamCloseFn StreamClose;     /* 14 */
    RasEntry slot15;                 /* null */
    RasEntry slot16;                 /* null */
    VwNoEffectFn StreamReadRecord;   /* 17 */
    VwNoEffectFn DoSpecial;          /* 18: version above 18 */
    RasEntry slot19[3];              /* null: version above 21 */
    RasEntry slot22[10];             /* null: version above 28 */
} FilterRtns;

RAS_API FilterRtns *VwGetRtns(FilterRtns *table, uint16_t version);
RAS_API int32_t VwStreamOpen(HostFile *file, uint16_t fileId, int32_t unused,
                             FileInfo *info, RasProc *proc);
RAS_API int32_t VwStreamSection(HostFile *file, RasProc *proc);
RAS_API int32_t VwStreamRead(HostFile *file, RasProc *proc);
RAS_API void VwStreamClose(HostFile *file, RasProc *proc);
RAS_API int32_t VwStreamTell(HostFile *file, RasProc *proc);
RAS_API int32_t VwStreamSeek(HostFile *file, RasProc *proc);
RAS_API void VwStreamReadRecord(void);
RAS_API void VwDoSpecial(void);
RAS_API void VwGetSectionDataFunc(void);
RAS_API void VwSetSectionDataFunc(void);
RAS_API uint16_t VwGetInfo(void *answer, uint16_t id);
RAS_API RasProc *VwAllocProc(void);
RAS_API void VwFreeProc(RasProc *proc);
RAS_API void VwGetData(void *save, RasProc *proc);
RAS_API void VwSetData(const void *save, RasProc *proc);
RAS_API void VwLocalUp(uint32_t value, uint32_t *location, RasProc *proc);
RAS_API void VwLocalDown(uint32_t value, uint32_t *location);
RAS_API void VwSetSoRtn(int16_t id, RasRoutine routine, RasProc *proc);
RAS_API void VwSetUser(uint32_t user1, uint32_t user2, RasProc *proc);
RAS_API void SODummy(void);

RAS_API extern const OverlayInfo RasOverlayId[1];
RAS_API extern const uint32_t RasInit;

/* ------------------------------------------------------------------ */
/* The pinned layout of the 32-bit contract.                           */
/* ------------------------------------------------------------------ */

#if defined(__cplusplus)
#define RAS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define RAS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

RAS_STATIC_ASSERT(sizeof("Mmm dd yyyy") == RAS_INFO_DATE_SIZE, "date size");
RAS_STATIC_ASSERT(sizeof("hh:mm:ss") == RAS_INFO_TIME_SIZE, "time size");
RAS_STATIC_ASSERT(sizeof(ImageInfo) == 52, "ImageInfo is 52 bytes");
RAS_STATIC_ASSERT(sizeof(OverlayInfo) == 44, "OverlayInfo is 44 bytes");
RAS_STATIC_ASSERT(offsetof(FileInfo, fileFlags) == 4, "fileFlags at 4");
RAS_STATIC_ASSERT(offsetof(FileInfo, formatName) == 8, "formatName at 8");
RAS_STATIC_ASSERT(offsetof(ImageInfo, bitsPerPixel) == 24, "bitsPerPixel");
RAS_STATIC_ASSERT(offsetof(ImageInfo, reserved3) == 40, "reserved3 at 40");
RAS_STATIC_ASSERT(offsetof(OverlayInfo, overlayKind) == 2, "overlayKind");
RAS_STATIC_ASSERT(offsetof(OverlayInfo, overlayName) == 3, "overlayName");
/* The save area is the record's first sizeof(RasSave) bytes, in every
 * build. */
RAS_STATIC_ASSERT(offsetof(RasProc, bufPos) == offsetof(RasSave, bufPos),
                  "save bufPos");
RAS_STATIC_ASSERT(offsetof(RasProc, bufCount) == offsetof(RasSave, bufCount),
                  "save bufCount");
RAS_STATIC_ASSERT(offsetof(RasProc, readBuf) == offsetof(RasSave, readBuf),
                  "save readBuf");
RAS_STATIC_ASSERT(offsetof(RasProc, rleState) == offsetof(RasSave, rleState),
                  "save rleState");
RAS_STATIC_ASSERT(offsetof(RasProc, runCount) == offsetof(RasSave, runCount),
                  "save runCount");
RAS_STATIC_ASSERT(offsetof(RasProc, fileHandle) >= sizeof(RasSave),
                  "save area ends before fileHandle");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
RAS_STATIC_ASSERT(sizeof(RasSave) == 24, "RasSave is 24 bytes");
RAS_STATIC_ASSERT(sizeof(RasProc) == 584, "RasProc is 584 bytes");
RAS_STATIC_ASSERT(sizeof(FilterRtns) == 128, "FilterRtns has 32 slots");
RAS_STATIC_ASSERT(offsetof(RasSave, readBuf) == 16, "save readBuf at 16");
RAS_STATIC_ASSERT(offsetof(RasSave, runCount) == 22, "save runCount at 22");
RAS_STATIC_ASSERT(offsetof(RasProc, dataPos) == 0, "dataPos at 0");
RAS_STATIC_ASSERT(offsetof(RasProc, resetWord) == 4, "resetWord at 4");
RAS_STATIC_ASSERT(offsetof(RasProc, bufPos) == 8, "bufPos at 8");
RAS_STATIC_ASSERT(offsetof(RasProc, bufCount) == 12, "bufCount at 12");
RAS_STATIC_ASSERT(offsetof(RasProc, readBuf) == 16, "readBuf at 16");
RAS_STATIC_ASSERT(offsetof(RasProc, rleState) == 20, "rleState at 20");
RAS_STATIC_ASSERT(offsetof(RasProc, runValue) == 21, "runValue at 21");
RAS_STATIC_ASSERT(offsetof(RasProc, runCount) == 22, "runCount at 22");
RAS_STATIC_ASSERT(offsetof(RasProc, fileHandle) == 28, "fileHandle at 28");
RAS_STATIC_ASSERT(offsetof(RasProc, fileId) == 32, "fileId at 32");
RAS_STATIC_ASSERT(offsetof(RasProc, magic) == 36, "magic at 36");
RAS_STATIC_ASSERT(offsetof(RasProc, width) == 40, "width at 40");
RAS_STATIC_ASSERT(offsetof(RasProc, height) == 44, "height at 44");
RAS_STATIC_ASSERT(offsetof(RasProc, depth) == 48, "depth at 48");
RAS_STATIC_ASSERT(offsetof(RasProc, length) == 52, "length at 52");
RAS_STATIC_ASSERT(offsetof(RasProc, type) == 56, "type at 56");
RAS_STATIC_ASSERT(offsetof(RasProc, mapType) == 60, "mapType at 60");
RAS_STATIC_ASSERT(offsetof(RasProc, mapLength) == 64, "mapLength at 64");
RAS_STATIC_ASSERT(offsetof(RasProc, lineSize) == 68, "lineSize at 68");
RAS_STATIC_ASSERT(offsetof(RasProc, lineBufSize) == 70, "lineBufSize at 70");
RAS_STATIC_ASSERT(offsetof(RasProc, lineBuf) == 76, "lineBuf at 76");
RAS_STATIC_ASSERT(offsetof(RasProc, redMap) == 80, "redMap at 80");
RAS_STATIC_ASSERT(offsetof(RasProc, greenMap) == 84, "greenMap at 84");
RAS_STATIC_ASSERT(offsetof(RasProc, blueMap) == 88, "blueMap at 88");
RAS_STATIC_ASSERT(offsetof(RasProc, endOfData) == 92, "endOfData at 92");
RAS_STATIC_ASSERT(offsetof(RasProc, routines) == 96, "routines at 96");
RAS_STATIC_ASSERT(offsetof(RasProc, user1) == 568, "user1 at 568");
RAS_STATIC_ASSERT(offsetof(RasProc, user2) == 572, "user2 at 572");
RAS_STATIC_ASSERT(offsetof(FilterRtns, StreamOpen) == 0, "slot 0");
RAS_STATIC_ASSERT(offsetof(FilterRtns, StreamSection) == 4, "slot 1");
RAS_STATIC_ASSERT(offsetof(FilterRtns, StreamRead) == 8, "slot 2");
RAS_STATIC_ASSERT(offsetof(FilterRtns, StreamTell) == 12, "slot 3");
RAS_STATIC_ASSERT(offsetof(FilterRtns, StreamSeek) == 16, "slot 4");
RAS_STATIC_ASSERT(offsetof(FilterRtns, GetInfo) == 20, "slot 5");
RAS_STATIC_ASSERT(offsetof(FilterRtns, GetData) == 24, "slot 6");
RAS_STATIC_ASSERT(offsetof(FilterRtns, SetData) == 28, "slot 7");
RAS_STATIC_ASSERT(offsetof(FilterRtns, LocalUp) == 32, "slot 8");
RAS_STATIC_ASSERT(offsetof(FilterRtns, LocalDown) == 36, "slot 9");
RAS_STATIC_ASSERT(offsetof(FilterRtns, AllocProc) == 40, "slot 10");
RAS_STATIC_ASSERT(offsetof(FilterRtns, FreeProc) == 44, "slot 11");
RAS_STATIC_ASSERT(offsetof(FilterRtns, SetUser) == 48, "slot 12");
RAS_STATIC_ASSERT(offsetof(FilterRtns, SetSoRtn) == 52, "slot 13");
RAS_STATIC_ASSERT(offsetof(FilterRtns, StreamClose) == 56, "slot 14");
RAS_STATIC_ASSERT(offsetof(FilterRtns, slot15) == 60, "slot 15");
RAS_STATIC_ASSERT(offsetof(FilterRtns, slot16) == 64, "slot 16");
RAS_STATIC_ASSERT(offsetof(FilterRtns, StreamReadRecord) == 68, "slot 17");
RAS_STATIC_ASSERT(offsetof(FilterRtns, DoSpecial) == 72, "slot 18");
RAS_STATIC_ASSERT(offsetof(FilterRtns, slot19) == 76, "slot 19");
RAS_STATIC_ASSERT(offsetof(FilterRtns, slot22) == 88, "slot 22");
RAS_STATIC_ASSERT(offsetof(HostFileOps, read) == 4, "read is word 1");
RAS_STATIC_ASSERT(offsetof(HostFileOps, seek) == 12, "seek is word 3");
RAS_STATIC_ASSERT(offsetof(HostFileOps, tell) == 16, "tell is word 4");
#endif

/* Slot of each output routine id called by the filter (byte offset in the
 * 32-bit record = 96 + 4 * slot). */
#define RAS_SLOT_RtnBreak 4
#define RAS_SLOT_RtnSectionType 17
#define RAS_SLOT_RtnImageInfo 25
#define RAS_SLOT_RtnPaletteBegin 26
#define RAS_SLOT_RtnPaletteEntry 27
#define RAS_SLOT_RtnPaletteEnd 28
#define RAS_SLOT_RtnScanLine 29

#ifdef __cplusplus
}
#endif

#endif /* ZAVOV_RAS_H */
