/*
 * Checks, names and builds the posts that stand on the floor of a hollow part, and checks the
 * board that some of them carry. DesignPosts sets the order the rest relies on: the design's own
 * posts first, then one for each board hole. CheckBoard and CheckPosts return the first error they
 * meet, or nullopt, while MakePosts tests nothing and builds what it is given. Positions count
 * from a corner of the inner floor until MakePosts shifts them to the frame centred on the box.
 */
#include <cmath>
#include <string>
#include <vector>

#include "objects/features.h"

namespace dorvik {
namespace objects_internal {
namespace {

// The most posts a design may stand, the board's among them: each is a
// shape that the bottom's field passes through, and the field's program
// nests one level for each.
constexpr std::size_t kMostPosts = 1000;

// NaN already fails v > 0; isfinite is there for infinity, which passes it.
bool Positive(double v) { return v > 0 && std::isfinite(v); }

std::string Join(const std::string& name, const std::string& why) {
  std::string text = name;
  text += ": ";
  text += why;
  return text;
}

}  // namespace

std::vector<Named<Post>> NamedPosts(const Design& design) {
  std::vector<Named<Post>> named;
  const std::vector<Post> all = DesignPosts(design);
  for (std::size_t n = 0; n < all.size(); ++n) {
    // The index alone tells the two kinds apart. With 2 posts of the design's own, n = 2 is the
    // first board post and gets the number 2 + 1 - 2 = 1, that of its hole.
    const bool own = n < design.posts.size();
    // GroupWarnings recognises these prefixes, trailing space included, by its own table; one
    // changed only here would leave its warnings ungrouped.
    std::string name = own ? "post " : "the post under board hole ";
    name += std::to_string(own ? n + 1 : n + 1 - design.posts.size());
    named.push_back({std::move(name), all[n]});
  }
  return named;
}

// The posts under the board's holes are not tested here: they reach CheckPosts through the list of
// posts.
MaybeError CheckBoard(const Design& design, const BoxParams& record) {
  if (!design.board) return std::nullopt;
  const Board& b = *design.board;
  const auto refuse = [](const std::string& why) {
    return Error(Join("board", why));
  };
  if (!IsHollow(design)) return refuse("a board needs hollow parts");
  // Every test is written so that a NaN fails it.
  if (!(Positive(b.size.x) && Positive(b.size.y) && Positive(b.thickness) &&
        Positive(b.height))) {
    return refuse("size " + Figure(b.size.x) + " x " + Figure(b.size.y) +
                  ", thickness " + Figure(b.thickness) + " and height " +
                  Figure(b.height) + " are not all above 0");
  }
  // A board may touch the walls: 60 wide at x 40 just fits a floor of 100.
  if (!(b.x >= 0 && b.y >= 0 && b.x + b.size.x <= record.Size.x &&
        b.y + b.size.y <= record.Size.y)) {
    return refuse("it spans x " + Figure(b.x) + " to " +
                  Figure(b.x + b.size.x) + ", y " + Figure(b.y) + " to " +
                  Figure(b.y + b.size.y) + ", not within the floor, " +
                  Figure(record.Size.x) + " x " + Figure(record.Size.y));
  }
  // The board's height is that of its underside, where its posts end. At height 5 and thickness
  // 1.6 the top is at 6.6, and an inner height of exactly 6.6 is refused.
  const double top = b.height + b.thickness;
  if (!(top < record.Size.z)) {
    return refuse("its top face at " + Figure(top) +
                  " above the floor is not below the inner height " +
                  Figure(record.Size.z));
  }
  // A post_hole of 0 is allowed and means solid posts. A hole's own post_hole is tested later, as
  // the hole of its post.
  if (!(b.post_hole >= 0) || !(b.socket_clearance >= 0)) {
    return refuse("post_hole " + Figure(b.post_hole) +
                  " and socket_clearance " + Figure(b.socket_clearance) +
                  " are not both at least 0");
  }
  for (std::size_t n = 0; n < b.holes.size(); ++n) {
    const BoardHole& h = b.holes[n];
    // Only the hole's centre is held to the board, edges included.
    if (!(Positive(h.diameter) && h.x >= 0 && h.y >= 0 && h.x <= b.size.x &&
          h.y <= b.size.y)) {
      return Error(Join("board hole " + std::to_string(n + 1),
                        "diameter " + Figure(h.diameter) + " at " +
                            Figure(h.x) + ", " + Figure(h.y) +
                            " is not a hole within the board"));
    }
  }
  for (std::size_t n = 0; n < b.sockets.size(); ++n) {
    const BoardSocket& s = b.sockets[n];
    const std::string name =
        "board socket " + std::to_string(n + 1) + " (" + FaceName(s.face) + ")";
    if (s.face == Face::kFloor || s.face == Face::kTop) {
      return Error(Join(name, "a socket faces a wall"));
    }
    // The position need only be finite, so it may be negative; no bound is set on it here.
    if (!(Positive(s.width) && Positive(s.height) && std::isfinite(s.x) &&
          std::isfinite(s.z))) {
      return Error(Join(name, "width " + Figure(s.width) + " and height " +
                                  Figure(s.height) + " are not both above 0"));
    }
  }
  return std::nullopt;
}

// Warnings are added as the posts pass, so those of earlier posts stay in the list when a later
// one is refused.
MaybeError CheckPosts(const Design& design, const BoxParams& record,
                      double cell, const std::vector<Named<Post>>& posts,
                      const std::vector<Named<Opening>>& openings,
                      std::vector<std::string>& warnings) {
  const double nozzle = design.nozzle;
  if (posts.size() > kMostPosts) {
    // The post named is the first one too many, at index 1000, which exists because the size is
    // above that.
    return Error(Join(posts[kMostPosts].name, "the design stands more than " +
                                                  std::to_string(kMostPosts) +
                                                  " posts"));
  }
  for (const Named<Post>& named : posts) {
    const Post& p = named.item;
    const std::string& name = named.name;
    const auto refuse = [&](const std::string& why) {
      return Error(Join(name, why));
    };
    // Tested for each post, so a design that is not hollow passes when it has no posts.
    if (!IsHollow(design)) return refuse("posts need hollow parts");
    if (!(Positive(p.height) && Positive(p.diameter) && p.hole >= 0 &&
          std::isfinite(p.x) && std::isfinite(p.y))) {
      return refuse("height " + Figure(p.height) + ", diameter " +
                    Figure(p.diameter) + " and hole " + Figure(p.hole) +
                    " at " + Figure(p.x) + ", " + Figure(p.y) +
                    " are not a post");
    }
    const double r = p.diameter * 0.5;
    if (!(p.x - r >= 0 && p.y - r >= 0 && p.x + r <= record.Size.x &&
          p.y + r <= record.Size.y)) {
      return refuse("it spans x " + Figure(p.x - r) + " to " + Figure(p.x + r) +
                    ", y " + Figure(p.y - r) + " to " + Figure(p.y + r) +
                    ", not within the floor, " + Figure(record.Size.x) + " x " +
                    Figure(record.Size.y));
    }
    if (!(p.height < record.Size.z)) {
      return refuse("height " + Figure(p.height) +
                    " is not below the inner height " + Figure(record.Size.z));
    }
    // For a solid post this is the radius: with a nozzle of 0.4, a diameter of 0.6 gives 0.3 and
    // is refused even without a hole. A hole as wide as the post leaves 0 or less.
    const double wall = (p.diameter - p.hole) * 0.5;
    if (!(wall >= nozzle)) {
      return refuse("diameter " + Figure(p.diameter) + " round a hole of " +
                    Figure(p.hole) + " leaves a wall " + Figure(wall) +
                    " thick, thinner than the nozzle " + Figure(nozzle));
    }
    WarnThin(Join(name, "its wall"), wall, "thick", nozzle, cell, warnings);
    for (const Named<Opening>& opening : openings) {
      const Opening& o = opening.item;
      const std::string& opening_name = opening.name;
      if (o.face != Face::kFloor) continue;
      const double gap = GapToOpening(o, {p.x, p.y}, {r, r}, r);
      // A gap of exactly one nozzle passes. Below that, 0 or less is reported as standing on the
      // opening, the rest as a strip too thin.
      if (gap < nozzle) {
        return refuse(gap <= 0
                          ? "it stands on " + opening_name
                          : "it leaves a strip " + Figure(gap) + " to " +
                                opening_name + ", thinner than the nozzle " +
                                Figure(nozzle));
      }
    }
  }
  return std::nullopt;
}

Solid MakePosts(const std::vector<Post>& posts, const BoxParams& record) {
  std::vector<Solid> all;
  all.reserve(posts.size());
  const double floor = -record.Size.z * 0.5;
  // Down into the floor by half the wall, so that post and floor are one.
  const double below = record.Wall * 0.5;
  for (const Post& p : posts) {
    // With inner height 30, wall 2 and a post of 10, the floor is at -15 and the solid 11 high.
    // Its centre at -15 - 1 + 5.5 = -10.5 makes it span -16 to -5, so its top is 10 above the
    // floor.
    const double height = p.height + below;
    const Vec3 centre{p.x - record.Size.x * 0.5, p.y - record.Size.y * 0.5,
                      floor - below + height * 0.5};
    // A corner radius of half the side turns the square into a circle.
    const Profile outer = RoundedRect(p.diameter, p.diameter, p.diameter * 0.5);
    Solid post = Loft(outer, outer, height, 0).value;
    if (p.hole > 0) {
      // Past the post's top, so that the hole is open there.
      const Profile inner = RoundedRect(p.hole, p.hole, p.hole * 0.5);
      // The cutter shares the post's centre, so the extra 2 gives 1 past each end. It cuts this
      // post alone, before the union, and so takes nothing from other posts.
      post = Difference(post, Loft(inner, inner, height + 2, 0).value);
    }
    all.push_back(Transform(post, TranslationMatrix(centre)));
  }
  return UnionOf(all);
}

}  // namespace objects_internal

std::vector<Post> DesignPosts(const Design& design) {
  std::vector<Post> all = design.posts;
  if (!design.board) return all;
  const Board& b = *design.board;
  for (const BoardHole& h : b.holes) {
    // Hole positions count from the board's corner, so a board at x 10 with a hole at x 3 puts the
    // post at x 13. A hole of 3 gets a post of 6, whose rim carries the board. The hole's own
    // post_hole wins over the board's, even when it is 0.
    all.push_back({.x = b.x + h.x,
                   .y = b.y + h.y,
                   .height = b.height,
                   .diameter = 2 * h.diameter,
                   .hole = h.post_hole.value_or(b.post_hole)});
  }
  return all;
}

}  // namespace dorvik
