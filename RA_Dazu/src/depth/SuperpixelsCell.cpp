// SuperpixelsCell: the per-frame reset of a depth-refinement cell.
#include "depth/SuperpixelsCell.h"

SuperpixelsCell::SuperpixelsCell(int width, int height) : SuperpixelsMap(width, height) {}

void SuperpixelsCell::Init(int width, int height) {
  SuperpixelsMap::Init(width, height);
  voted = false;
  EnsurePlane(prior, height, width, CV_32F);
  EnsurePlane(cellVotes, height, width, CV_32F);
}
