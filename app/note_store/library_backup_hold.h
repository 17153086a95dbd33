// Whether the store's backups are held back, and how many drains are under way. A drain holds them
// from its start; a failure or a recovery holds them until the library is usable again; a library
// opened or loaded lets them go again only once no drain is under way.
#pragma once

namespace pallimer {

class LibraryBackupHold {
 public:
  bool isHeld() const { return held_; }
  int drainDepth() const { return drainDepth_; }

  void hold() { held_ = true; }
  void release() { held_ = false; }
  void releaseUnlessDraining() { held_ = drainDepth_ > 0; }

  void beginDrain() {
    ++drainDepth_;
    held_ = true;
  }
  // The drain let go of the library: backups stay held until the next library is opened.
  void endDrain() { --drainDepth_; }
  // The drain failed before letting go: the library stays, and so do its backups unless another
  // drain is under way.
  void abandonDrain() {
    --drainDepth_;
    releaseUnlessDraining();
  }

 private:
  bool held_ = false;
  int drainDepth_ = 0;
};

}  // namespace pallimer
