// The exported Vek_* functions: thin wrappers over the one manager.
#include "vekman.h"
#include "platform/module.h"
#include "vekman/library.h"

namespace vek {

Library& library() {
  // Not destroyed at process exit, where the threads it runs are gone with
  // the locks they held (platform/module.h); at unload it is, as ever.
  static plat::ExitSafeBox<Library> lib;
  return *lib;
}

void set_clock(plat::Clock& clock) { library().manager.set_clock(clock); }

}  // namespace vek

namespace {
vek::VekManager& mgr() { return vek::library().manager; }
// Constructed at load, like the cabinet expects, not on first use.
[[maybe_unused]] const bool g_constructed = (vek::library(), true);
}  // namespace

extern "C" {

VEK_API bool Vek_Init(void) { return mgr().init(); }
VEK_API bool Vek_Exit(void) { return mgr().exit(); }
VEK_API int Vek_GetState(void) { return mgr().state(); }
VEK_API bool Vek_IsEnable(void) { return mgr().ready(); }
VEK_API void Vek_SetCallback(VekFrameCallback callback) { mgr().set_frame_callback(callback); }
VEK_API void Vek_SetErrorCallback(VekErrorCallback callback) { mgr().set_error_callback(callback); }

VEK_API uint32_t Vek_GetSwRaw(int node, uint32_t mask) { return mgr().get_sw_raw(node, mask); }
VEK_API int Vek_GetSw(int id) { return mgr().get_sw(id); }
VEK_API int Vek_SetSwRaw(int node, uint32_t value) { return mgr().set_sw_raw(node, value); }
VEK_API int Vek_SetSw(int id, uint32_t value) { return mgr().set_sw(id, value); }
VEK_API int Vek_GetCoin(int slot) { return mgr().get_coin(slot); }
// The stick functions return 0 whatever happens, so a caller learns nothing from the result; the
// values travel through vol.
VEK_API int Vek_GetStickRaw(AnalogVol* vol) {
  mgr().get_stick_raw(vol);
  return 0;
}
VEK_API int Vek_GetStick(AnalogVol* vol) {
  mgr().get_stick(vol);
  return 0;
}
VEK_API int Vek_SetStickLimit(AnalogVol* vol) {
  mgr().set_stick_limit(vol);
  return 0;
}
VEK_API int Vek_GetRE(void) { return mgr().get_re(); }
VEK_API int Vek_GetRE_Analog(void) { return mgr().get_re_analog(); }
VEK_API int Vek_GetRE_Raw(void) { return mgr().get_re_raw(); }
VEK_API int Vek_GetMasterVolume(void) { return mgr().get_master_volume(); }

VEK_API void Vek_SetCoin(int slot, int amount) { mgr().set_coin(slot, amount); }
VEK_API bool Vek_CheckCoinDec(int slot) { return mgr().check_coin_dec(slot); }
VEK_API void Vek_SetLED(int lamp, int c1, int c2, int c3) { mgr().set_led(lamp, c1, c2, c3); }
VEK_API void Vek_SetStartLED(bool on) { mgr().set_output_bit(vek::kOutStartLamp, on); }
VEK_API void Vek_SetOnlineLED(bool on) { mgr().set_output_bit(vek::kOutOnlineLamp, on); }
// Inverted, because the output bit means that coins are accepted: locking clears it and unlocking
// sets it.
VEK_API void Vek_SetLockout(bool lock) { mgr().set_output_bit(vek::kOutCoinAccept, !lock); }
VEK_API void Vek_PutSolenoid(int n) { mgr().put_solenoid(n); }
// The bit means sound on, so muting writes false and Vek_SoundMuteOff writes true.
VEK_API void Vek_SoundMuteOn(void) { mgr().set_output_bit(vek::kOutSoundOn, false); }
VEK_API void Vek_SoundMuteOff(void) { mgr().set_output_bit(vek::kOutSoundOn, true); }
VEK_API void Vek_EnableWDT(void) { mgr().enable_wdt(); }
VEK_API void Vek_CountWDT(void) { mgr().count_wdt(); }

VEK_API void Vek_InCard(void) { mgr().motor_in(); }
VEK_API void Vek_OutCard(void) { mgr().motor_out(); }
VEK_API void Vek_StartCardOut(void) { mgr().start_card_out(); }
// No length goes with the buffer, so its size is a matter between the caller and the manager's
// get_card_id.
VEK_API bool Vek_GetCardID(unsigned char* buffer) { return mgr().get_card_id(buffer); }
VEK_API int Vek_GetCardState(void) { return mgr().card_state(); }
VEK_API void Vek_EnableCardIn(void) { mgr().set_card_in_enabled(true); }
// card_slot_step looks at card_in_enabled only in the VEK_CARD_NONE state, so a card already being
// drawn in is not stopped there by turning card-in off.
VEK_API void Vek_DisableCardIn(void) { mgr().set_card_in_enabled(false); }

}  // extern "C"
