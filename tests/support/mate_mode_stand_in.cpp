/*
 * Keeps one protection record for the whole process; install publishes it through mate_ctx with
 * the mode undecided, and decide later flips the flag in that same record.
 */
#include "support/mate_mode_stand_in.h"

#include "Mate_IDU/Mate_IDU.h"
#include "Mate_IDU/mate_idu_internal.h"
#include "support/radio_stand_ins.h"

namespace {

// Never freed: the engine's threads read it until the process ends.
state_context *record()
{
    static auto *ctx = new state_context;
    return ctx;
}

}  // namespace

int mate_mode_stand_in_build()
{
    if (test_stand_in("platform", "", 0, {}) <= 0 ||
        test_stand_in("mate-idu", "/platform", 0,
                      {{"protection-admin", MATE_IDU_PROT_DISABLE}, {"protection-mode", MATE_IDU_MODE_ACTIVE}}) <= 0)
        return -1;
    return 0;
}

void mate_mode_stand_in_install()
{
    // Resets every field it uses, so a decide made before install is undone here.
    state_context *ctx = record();
    ctx->admin = MATE_IDU_PROT_DISABLE;
    ctx->mode = MATE_IDU_MODE_ACTIVE;
    ctx->mode_determined = 0;
    mate_ctx = ctx;
}

void mate_mode_stand_in_decide() { record()->mode_determined = 1; }
