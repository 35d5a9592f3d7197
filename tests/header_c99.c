/* The contract header as a C99 host sees it: every type and entry point
 * used once, under -std=c99 -pedantic -Werror. */
#include "zavov_ras.h"

static int32_t onBreak(int32_t kind, int32_t zero, uint32_t user1,
                       uint32_t user2) {
    (void)zero;
    (void)user1;
    (void)user2;
    /* Both arms give 0, so the result is the same for every kind; the comparison puts the
       parameter and the enumerator BreakScanLine to use. */
    return kind == BreakScanLine ? 0 : 0;
}

static void onLine(const uint8_t *line, uint32_t user1, uint32_t user2) {
    (void)line;
    (void)user1;
    (void)user2;
}

/* The function has external linkage, so this prototype ahead of the definition keeps a
   missing-prototype warning, which -Werror would make fatal, from arising. */
int header_c99_drive(FilterRtns *table, HostFile *file);

int header_c99_drive(FilterRtns *table, HostFile *file) {
    RasProc *proc;
    RasSave save;
    FileInfo info;
    uint32_t local = 0;
    RtnBreakFn brk = onBreak;
    RtnScanLineFn line = onLine;
    enum RasRoutineId id = RtnScanLine;
    enum RasRleState state = RleLiteral;
    uint16_t answer = 0;

    /* This must come first: every later call goes through the table filled here. */
    if (VwGetRtns(table, RAS_RTNS_VERSION) != table) return -1;
    (void)table->GetInfo(&answer, InfoSaveSize);
    proc = table->AllocProc();
    if (!proc) return -1;
    table->LocalUp(0, &local, proc);
    /* Both callbacks are stored as the one type RasRoutine; C allows that cast, but a caller must
       cast back to the real type before calling. */
    table->SetSoRtn(RtnBreak, (RasRoutine)brk, proc);
    table->SetSoRtn((int16_t)id, (RasRoutine)line, proc);
    table->SetUser(1, 2, proc);
    if (table->StreamOpen(file, RAS_FILE_ID, 0, &info, proc) == RAS_OPEN_ACCEPTED) {
        table->StreamSection(file, proc);
        table->GetData(&save, proc);
        table->SetData(&save, proc);
        table->StreamRead(file, proc);
        table->StreamClose(file, proc);
    }
    table->FreeProc(proc);
    return (int)state + RasOverlayId[0].overlayKind + (int)RasInit +
           (int)sizeof(ImageInfo) + (int)sizeof(OverlayInfo);
}
