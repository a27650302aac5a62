// The hierarchy of the interreflection against physics: its pieces tile
// their parents, a closed furnished room keeps every lumen, luminaire
// openings take the light that comes back to them, the photons agree per
// surface within their statistical error, the numbers do not depend on the
// thread count, and scenes too large for memory are refused up front.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/lux_fixture.h"
#include "tests/sanitized.h"
#include "tools/lux/transport/hierarchy.h"
#include "tools/lux/transport/photon_trace.h"
#include "tools/lux/transport/radiosity.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using lux::Vec3;
using zeltest::LuxTest;

double total(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum;
}

lux::Patch patch_of(std::vector<Vec3> corners) {
  lux::Patch p;
  p.corners = static_cast<int>(corners.size());
  Vec3 sum{};
  for (size_t k = 0; k < corners.size(); ++k) {
    p.corner[k] = corners[k];
    sum = sum + corners[k];
  }
  p.center = sum * (1.0 / double(corners.size()));
  const Vec3 n = lux::cross(corners[1] - corners[0], corners[2] - corners[0]);
  p.normal = lux::normalize(n);
  p.area = corners.size() == 4 ? lux::length(n) : 0.5 * lux::length(n);
  return p;
}

double shoelace(const lux::Patch& p) {
  Vec3 sum{};
  for (int k = 1; k + 1 < p.corners; ++k)
    sum =
        sum + lux::cross(p.corner[size_t(k)] - p.corner[0], p.corner[size_t(k + 1)] - p.corner[0]);
  return 0.5 * lux::length(sum);
}

// The four pieces of a square, a long strip and a triangle each keep the
// parent's orientation, have a quarter of its area, lie inside it and
// together cover it; a path names the same piece as cutting step by step,
// and paths sort parents before their children.
TEST(RadiosityHierarchy, PiecesTileTheirParent) {
  const lux::Patch cases[] = {
      patch_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}),
      patch_of({{0, 0, 0}, {6, 0, 0}, {6, 0, 1}, {0, 0, 1}}),  // a wall 6 × 1
      patch_of({{0, 0, 1}, {2, 0, 1}, {0.5, 1.5, 1}}),
  };
  for (const lux::Patch& p : cases) {
    double area = 0;
    Vec3 moment{};
    for (int k = 0; k < 4; ++k) {
      const lux::Patch q = lux::quarter(p, k);
      EXPECT_NEAR(shoelace(q), 0.25 * p.area, 1e-12) << p.corners << " piece " << k;
      EXPECT_NEAR(q.area, 0.25 * p.area, 1e-12);
      const Vec3 n = lux::cross(q.corner[1] - q.corner[0], q.corner[2] - q.corner[0]);
      EXPECT_GT(lux::dot(n, p.normal), 0) << "piece " << k << " turned over";
      area += q.area;
      moment = moment + q.center * q.area;
    }
    EXPECT_NEAR(area, p.area, 1e-12);
    // Pieces of equal area whose centres average to the parent's centroid.
    EXPECT_NEAR(lux::length(moment * (1 / area) - p.center), 0, 1e-12);
    const uint64_t path = lux::child_path(lux::child_path(1, 2), 3);
    const lux::Patch deep = lux::piece(p, path);
    const lux::Patch stepwise = lux::quarter(lux::quarter(p, 2), 3);
    EXPECT_EQ(lux::length(deep.center - stepwise.center), 0.0);
  }
  // The long wall is cut into strips across its length, not into pieces as
  // long as itself.
  EXPECT_NEAR(lux::longest_edge(lux::quarter(cases[1], 0)), 1.5, 1e-12);
  const uint64_t a = lux::child_path(1, 1), b = lux::child_path(a, 0), c = lux::child_path(1, 2);
  EXPECT_TRUE(lux::path_before(1, a));
  EXPECT_TRUE(lux::path_before(a, b));
  EXPECT_TRUE(lux::path_before(b, c));
  EXPECT_FALSE(lux::path_before(c, b));
  EXPECT_EQ(lux::path_depth(b), 2);
}

// A closed room with furniture standing on the floor, against a wall and
// on each other (boxes, and a mesh box on the floor), lit by a panel set
// flush into the ceiling.
struct FurnishedRoom {
  // A folder of the running test's own: tests run side by side in
  // processes of their own, and one must not rewrite the mesh another reads.
  fs::path dir = fs::temp_directory_path() /
                 ("zel_lux_hierarchy_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  FurnishedRoom() {
    fs::create_directories(dir);
    // A closed box 0.6 m × 0.4 m × 0.5 m, faces outwards, on the floor.
    std::ofstream obj(dir / "crate.obj");
    int first = 0;
    zeltest::write_box(obj, {2.6, 2.2, 0}, {3.2, 2.6, 0.5}, first);
  }
  ~FurnishedRoom() { fs::remove_all(dir); }
  json scene(double opening_reflectance) const {
    json s = {{"samples", 16}};
    s["lights"] = json::array(
        {{{"name", "panel"},
          {"shape", "rectangle"},
          {"size", {0.6, 0.6}},
          {"position", {1.6, 1.4, 2.5}},
          {"opening_reflectance", opening_reflectance},
          {"shader",
           {{"intensity", 3000}, {"intensity_unit", 1}, {"cosine_distribution", true}}}}});
    s["room"] = {{"size", {4, 3, 2.5}}, {"spacing", 0.5}};
    s["occluders"] = json::array({
        {{"name", "desk"}, {"shape", "box"}, {"min", {0.8, 0.6, 0}}, {"max", {2.4, 1.4, 0.72}}},
        {{"name", "tray"}, {"shape", "box"}, {"min", {1.0, 0.8, 0.72}}, {"max", {1.4, 1.1, 0.8}}},
        {{"name", "cabinet"}, {"shape", "box"}, {"min", {3.4, 0.5, 0}}, {"max", {4.0, 1.5, 1.2}}},
    });
    s["meshes"] = json::array(
        {{{"name", "crate"}, {"file", (dir / "crate.obj").string()}, {"reflectance", 0.4}}});
    s["surfaces"] = json::array({{{"name", "work plane"},
                                  {"corner", {0.25, 0.25, 0.75}},
                                  {"u", {3.5, 0, 0}},
                                  {"v", {0, 2.5, 0}},
                                  {"spacing", 0.25}}});
    return s;
  }
};

int element_named(const lux::RadiositySolution& s, const std::string& name) {
  for (size_t e = 0; e < s.elements.size(); ++e)
    if (s.elements[e].name == name) return static_cast<int>(e);
  return -1;
}

// Every lumen the panel emits is absorbed somewhere in the room, to a
// thousandth, however the furniture stands; what stands on the floor
// takes its footprint from the floor's area; the panel's opening is an
// element of its own that takes the light coming back to it; and photons
// traced through the same room absorb the same light per surface within
// three of their standard errors.
TEST_F(LuxTest, FurnishedClosedRoomKeepsItsLight) {
  const FurnishedRoom room;
  const lux::Model& model = build(room.scene(0).dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  const double emitted = 3000;
  EXPECT_TRUE(s.converged);
  // What the panel emits reaches the surfaces, and what reaches them is
  // absorbed, each to a thousandth.
  EXPECT_NEAR(total(s.balance.absorbed), s.balance.direct, 0.001 * s.balance.direct);
  EXPECT_NEAR(s.balance.direct, emitted, 0.001 * emitted);
  // Only what the patches' rays find leaving through the seams of the
  // furniture: the room is closed.
  EXPECT_LT(s.balance.reflected_lost, 1e-3 * emitted);
  EXPECT_LT(s.balance.unshot, 1e-4 * emitted);

  const int floor = element_named(s, "floor"), ceiling = element_named(s, "ceiling");
  const int panel = element_named(s, "panel");
  ASSERT_GE(floor, 0);
  ASSERT_GE(panel, 0);
  // The feet of the solids and of the closed mesh crate, to the smallest
  // pieces along their edges.
  const double footprints = 1.6 * 0.8 + 0.6 * 1.0 + 0.6 * 0.4;
  EXPECT_NEAR(s.elements[size_t(floor)].area, 12 - footprints, 0.02 * footprints);
  EXPECT_NEAR(s.elements[size_t(ceiling)].area, 12 - 0.36, 0.02 * 0.36);
  EXPECT_EQ(s.elements[size_t(panel)].kind, "luminaire opening");
  EXPECT_NEAR(s.elements[size_t(panel)].area, 0.36, 1e-9);
  EXPECT_GT(s.balance.absorbed[size_t(panel)], 0);

  constexpr int kPhotons = 200000;
  const auto p = lux::trace_photons(model, s, kPhotons, {2, false});
  EXPECT_NEAR(p.emitted, total(p.absorbed) + p.absorbed_elsewhere + p.escaped, 1e-9 * p.emitted);
  // Within three of the photons' standard errors.
  for (size_t e = 0; e < s.elements.size(); ++e) {
    ASSERT_GT(p.absorbed_error[e], 0) << s.elements[e].name;
    EXPECT_NEAR(s.balance.absorbed[e], p.absorbed[e], 3 * p.absorbed_error[e])
        << s.elements[e].name << ": photons " << p.absorbed[e] << " ± " << p.absorbed_error[e];
  }

  // A diffuser that reflects half gives the room more light, and the
  // opening absorbs less.
  const lux::Model& diffuser = build(room.scene(0.5).dump());
  const auto d = lux::solve_radiosity(diffuser, {2, false, 0});
  EXPECT_NEAR(total(d.balance.absorbed), d.balance.direct, 0.001 * d.balance.direct);
  EXPECT_LT(d.balance.absorbed[size_t(panel)], 0.6 * s.balance.absorbed[size_t(panel)]);
  EXPECT_GT(d.balance.absorbed[size_t(floor)], s.balance.absorbed[size_t(floor)]);
}

// A mesh table whose legs reach up into its top, and a mesh crate on the
// floor: what lies inside a closed part (the legs' ends in the top, the
// top's underside where a leg passes, the floor under the crate) carries
// no area and takes no light, so nothing is handed to pieces that cannot
// pass it on, and the closed room keeps its light.
TEST_F(LuxTest, MeshPartsInsideEachOtherHideWhatTheyEnclose) {
  const fs::path dir =
      fs::temp_directory_path() / "zel_lux_hierarchy_MeshPartsInsideEachOtherHideWhatTheyEnclose";
  fs::create_directories(dir);
  {
    std::ofstream obj(dir / "table.obj");
    int first = 0;
    using zeltest::write_box;
    write_box(obj, {1.0, 1.0, 0.72}, {2.2, 1.6, 0.75}, first);
    for (const double x : {1.05, 2.1})
      for (const double y : {1.05, 1.5})
        write_box(obj, {x, y, 0}, {x + 0.05, y + 0.05, 0.74}, first);
    write_box(obj, {2.6, 2.2, 0}, {3.2, 2.6, 0.5}, first);
  }
  json scene = {{"samples", 16}};
  scene["lights"] = json::array(
      {{{"name", "panel"},
        {"shape", "rectangle"},
        {"size", {0.6, 0.6}},
        {"position", {2.0, 1.5, 2.5}},
        {"shader", {{"intensity", 3000}, {"intensity_unit", 1}, {"cosine_distribution", true}}}}});
  scene["room"] = {{"size", {4, 3, 2.5}}, {"spacing", 0.5}};
  scene["meshes"] = json::array(
      {{{"name", "furniture"}, {"file", (dir / "table.obj").string()}, {"reflectance", 0.5}}});
  scene["surfaces"] = json::array({{{"name", "work plane"},
                                    {"corner", {0.25, 0.25, 0.8}},
                                    {"u", {3.5, 0, 0}},
                                    {"v", {0, 2.5, 0}},
                                    {"spacing", 0.5}}});
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  fs::remove_all(dir);
  const double emitted = 3000;
  EXPECT_NEAR(s.balance.direct, emitted, 0.001 * emitted);
  EXPECT_NEAR(total(s.balance.absorbed), emitted, 0.001 * emitted);
  EXPECT_LT(s.balance.reflected_lost, 2e-4 * emitted);

  // The top less where the legs pass its underside; the legs' sides below
  // it; the crate less its bottom.
  const double top = 2 * 1.2 * 0.6 + 2 * (1.2 + 0.6) * 0.03 - 4 * 0.05 * 0.05;
  const double legs = 4 * (4 * 0.05 * 0.72);
  const double crate = 0.6 * 0.4 + 2 * (0.6 + 0.4) * 0.5;
  const int furniture = element_named(s, "furniture"), floor = element_named(s, "floor");
  ASSERT_GE(furniture, 0);
  ASSERT_GE(floor, 0);
  // To the finer grid of the smallest pieces along the hidden bands (an
  // unhidden mesh would count 0.036 m² more).
  EXPECT_NEAR(s.elements[size_t(furniture)].area, top + legs + crate, 0.005);
  // The crate's foot and the legs' feet, each far smaller than the floor's
  // pieces, found where they stand on it.
  EXPECT_NEAR(s.elements[size_t(floor)].area, 12 - 0.24 - 4 * 0.05 * 0.05, 0.003);
}

// The same room painted black: what the surfaces absorb is their direct
// light alone, and it matches the photons' first hits per surface within
// three standard errors; along the furniture's edges and shadows, where
// the pieces' edges run with them, as on the open floor.
TEST_F(LuxTest, DirectLightOnFurnishedSurfacesMatchesThePhotons) {
  const FurnishedRoom room;
  json scene = room.scene(0);
  for (const char* f : {"ceiling", "floor", "north wall", "south wall", "east wall", "west wall"})
    scene["room"]["faces"][f] = {{"reflectance", 0}};
  for (json& o : scene["occluders"]) o["reflectance"] = 0;
  scene["meshes"][0]["reflectance"] = 0;
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  EXPECT_NEAR(s.balance.direct, 3000, 0.001 * 3000);
  EXPECT_NEAR(total(s.balance.absorbed), s.balance.direct, 1e-9 * s.balance.direct);

  constexpr int kPhotons = 1000000;
  const auto p = lux::trace_photons(model, s, kPhotons, {2, false});
  for (size_t e = 0; e < s.elements.size(); ++e) {
    if (p.absorbed[e] == 0) {
      // The ceiling and the panel's opening: no light comes back up.
      EXPECT_EQ(s.balance.absorbed[e], 0) << s.elements[e].name;
      continue;
    }
    EXPECT_NEAR(s.balance.absorbed[e], p.absorbed[e], 3 * p.absorbed_error[e])
        << s.elements[e].name << ": photons " << p.absorbed[e] << " ± " << p.absorbed_error[e];
  }
}

// A 12 m x 8 m office with two rows of desks: the room's faces start as
// pieces metres across, and the desks stand where the rays between the
// floor's and a wall's sample points all meet one. The exchange between
// such pieces is refined until its parts are found, not dropped as
// blocked, so the light reflected between ceiling, walls and floor is
// where the photons put it, surface by surface.
TEST_F(LuxTest, RowsOfDesksDoNotHideLargePiecesFromEachOther) {
  json scene = {{"samples", 4}};
  scene["lights"] = json::array();
  for (int k = 0; k < 4; ++k)
    scene["lights"].push_back(
        {{"name", "panel " + std::to_string(k + 1)},
         {"shape", "rectangle"},
         {"size", {0.6, 0.6}},
         {"position", {3.0 + 6.0 * (k % 2), 2.0 + 4.0 * (k / 2), 2.8}},
         {"shader", {{"intensity", 3400}, {"intensity_unit", 1}, {"cosine_distribution", true}}}});
  scene["room"] = {{"size", {12, 8, 2.8}}, {"spacing", 1.0}};
  scene["occluders"] = json::array();
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 3; ++column) {
      const double x = 2.0 + 3.2 * column, y = 2.0 + 3.0 * row;
      scene["occluders"].push_back({{"name", "desk " + std::to_string(3 * row + column + 1)},
                                    {"shape", "box"},
                                    {"min", {x, y, 0}},
                                    {"max", {x + 1.6, y + 0.8, 0.72}}});
    }
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  constexpr int kPhotons = 100000;
  const auto p = lux::trace_photons(model, s, kPhotons, {2, false});
  for (size_t e = 0; e < s.elements.size(); ++e) {
    // The panels' openings take a thousandth of the light each, gathered
    // at coarser links than the photons resolve; they are held to their
    // balance in the tests above.
    if (!(p.absorbed_error[e] > 0) || s.elements[e].kind == "luminaire opening") continue;
    // Three standard errors, and the method's own few tenths of a percent.
    EXPECT_NEAR(s.balance.absorbed[e], p.absorbed[e],
                3 * p.absorbed_error[e] + 0.005 * p.absorbed[e])
        << s.elements[e].name << ": photons " << p.absorbed[e] << " ± " << p.absorbed_error[e];
  }
}

// A closed hall 16 × 12 × 3 m lit by six flush 0.6 m panels, ready for
// furniture.
json lit_hall() {
  json scene = {{"samples", 4}};
  scene["lights"] = json::array();
  for (int k = 0; k < 6; ++k)
    scene["lights"].push_back(
        {{"name", "panel " + std::to_string(k + 1)},
         {"shape", "rectangle"},
         {"size", {0.6, 0.6}},
         {"position", {3.0 + 5.0 * (k % 3), 3.0 + 6.0 * (k / 3), 3.0}},
         {"shader", {{"intensity", 3400}, {"intensity_unit", 1}, {"cosine_distribution", true}}}});
  scene["room"] = {{"size", {16, 12, 3}}, {"spacing", 1.0}};
  scene["occluders"] = json::array();
  return scene;
}

// A hall of stools: far from a piece of the ceiling, the floor and the
// stools' faces exchange as clusters of every orientation. Such a cluster
// sends its light up by the cosine law of its elements' mean normal only
// where none of them faces away; as a body turned every way it gave the
// ceiling too little light and the stools' sides too much. Each surface,
// and the luminaires' openings together, against the photons.
TEST_F(LuxTest, ClustersOfMixedFacingSendAndTakeLightAsTheirElements) {
  if (kSanitized) GTEST_SKIP() << "millions of photons: compared in the plain builds";
  json scene = lit_hall();
  for (int row = 0; row < 6; ++row)
    for (int column = 0; column < 8; ++column) {
      const double x = 1.0 + 2.0 * column, y = 1.0 + 2.0 * row;
      scene["occluders"].push_back({{"name", "stool " + std::to_string(8 * row + column + 1)},
                                    {"shape", "box"},
                                    {"min", {x, y, 0}},
                                    {"max", {x + 0.4, y + 0.4, 0.45}},
                                    {"reflectance", 0.3}});
    }
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  constexpr int kPhotons = 100000;
  const auto p = lux::trace_photons(model, s, kPhotons, {2, false});
  double openings = 0, openings_photons = 0, openings_variance = 0;
  for (size_t e = 0; e < s.elements.size(); ++e) {
    if (!(p.absorbed_error[e] > 0)) continue;
    if (s.elements[e].kind == "luminaire opening") {
      openings += s.balance.absorbed[e];
      openings_photons += p.absorbed[e];
      openings_variance += p.absorbed_error[e] * p.absorbed_error[e];
      continue;
    }
    if (s.elements[e].name.rfind("stool", 0) == 0) continue;  // together below
    EXPECT_NEAR(s.balance.absorbed[e], p.absorbed[e],
                3 * p.absorbed_error[e] + 0.005 * p.absorbed[e])
        << s.elements[e].name << ": photons " << p.absorbed[e] << " ± " << p.absorbed_error[e];
  }
  double stools = 0, stools_photons = 0, stools_variance = 0;
  for (size_t e = 0; e < s.elements.size(); ++e)
    if (s.elements[e].name.rfind("stool", 0) == 0 && p.absorbed_error[e] > 0) {
      stools += s.balance.absorbed[e];
      stools_photons += p.absorbed[e];
      stools_variance += p.absorbed_error[e] * p.absorbed_error[e];
    }
  EXPECT_NEAR(stools, stools_photons, 3 * std::sqrt(stools_variance) + 0.005 * stools_photons);
  EXPECT_NEAR(openings, openings_photons,
              3 * std::sqrt(openings_variance) + 0.005 * openings_photons);
}

// A hall of tables with a stool under each: the table tops shade the
// stools from the ceiling, the brightest of what reflects light to them.
// The stools and tables exchange with the ceiling and walls in clusters
// far off; an exchange with a cluster that took no account of what stands
// between gave the stools the ceiling's light through the table tops
// (9 % too much of their interreflected light). What the stools and the
// tables absorb of the light reflected to them, against the photons
// absorbed after a first reflection (the direct light on these dim boxes
// is only as exact as the accuracy's bound and is not what is tested).
// The stools are allowed 3 % more: light that a cluster of a table and its
// stool takes as one is shared between them by their areas, whichever way
// it comes, which leaves the stools some of the ceiling's light still.
TEST_F(LuxTest, ClusterExchangesAreShadedByWhatStandsBetween) {
  if (kSanitized) GTEST_SKIP() << "millions of photons: compared in the plain builds";
  json scene = lit_hall();
  for (int row = 0; row < 5; ++row)
    for (int column = 0; column < 7; ++column) {
      const double x = 1.5 + 2.0 * column, y = 1.5 + 2.0 * row;
      const std::string n = std::to_string(7 * row + column + 1);
      scene["occluders"].push_back({{"name", "table " + n},
                                    {"shape", "box"},
                                    {"min", {x, y, 0.70}},
                                    {"max", {x + 1.2, y + 1.2, 0.74}},
                                    {"reflectance", 0.5}});
      scene["occluders"].push_back({{"name", "stool " + n},
                                    {"shape", "box"},
                                    {"min", {x + 0.4, y + 0.4, 0}},
                                    {"max", {x + 0.8, y + 0.8, 0.45}},
                                    {"reflectance", 0.5}});
    }
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  constexpr int kPhotons = 100000;
  const auto p = lux::trace_photons(model, s, kPhotons, {2, false});
  for (const std::string kind : {"stool", "table"}) {
    double sum = 0, photons = 0, variance = 0;
    for (size_t e = 0; e < s.elements.size(); ++e)
      if (s.elements[e].name.rfind(kind, 0) == 0) {
        sum += s.balance.absorbed_interreflected[e];
        photons += p.interreflected[e];
        variance += p.interreflected_error[e] * p.interreflected_error[e];
      }
    ASSERT_GT(photons, 0) << kind;
    const double shared = kind == "stool" ? 0.03 : 0.005;
    EXPECT_NEAR(sum, photons, 3 * std::sqrt(variance) + shared * photons)
        << kind << "s: photons " << photons << " ± " << std::sqrt(variance);
  }
}

// The open-plan example: two cabinets stand in corners, touching two walls
// and the floor, and the walls' pieces (a metre across) reach below the
// cabinets' tops. Such a piece exchanges most with the cabinet just above
// where it is hidden, which its whole factor scaled by its open fraction
// does not show; judged so, the exchanges were left coarse and the
// cabinets took some six percent too little of the walls' light. Each
// cabinet takes what the photons give it within three standard errors.
// (Smaller rooms of the same make refine these exchanges for the sake of
// other links and do not show the fault.)
TEST_F(LuxTest, FurnitureInCornersTakesItsShareOfTheWallsLight) {
  if (kSanitized) GTEST_SKIP() << "millions of photons: compared in the plain builds";
  std::ifstream in(fs::path(ZEL_SOURCE_DIR) / "examples" / "open-plan-office.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const lux::Model& model = build(text);
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  constexpr int kPhotonsPerPanel = 100000;
  const auto p = lux::trace_photons(model, s, kPhotonsPerPanel, {2, false});
  const double maintained = model.lights().front().maintenance_factor;
  for (const char* name : {"cabinet west", "cabinet east"}) {
    const int e = element_named(s, name);
    ASSERT_GE(e, 0) << name;
    const double mean = maintained * p.absorbed[size_t(e)];
    const double error = maintained * p.absorbed_error[size_t(e)];
    EXPECT_NEAR(s.balance.absorbed[size_t(e)], mean, 3 * error)
        << name << ": photons " << mean << " ± " << error;
  }
}

// A 4 × 3 × 2.8 m room lit by a bare lamp of 1000 lm at `lamp`, its floor
// and its other faces reflecting `floor` and `others`, with one box named
// `name` standing in it.
json lamp_and_box(Vec3 lamp, double floor, double others, const char* name, Vec3 lo, Vec3 hi,
                  double reflectance) {
  json scene;
  scene["room"] = {{"size", {4, 3, 2.8}}, {"spacing", 0.5}};
  for (const char* face : {"ceiling", "north wall", "south wall", "east wall", "west wall"})
    scene["room"]["faces"][face] = {{"reflectance", others}};
  scene["room"]["faces"]["floor"] = {{"reflectance", floor}};
  scene["lights"] = json::array({{{"name", "lamp"},
                                  {"position", {lamp.x, lamp.y, lamp.z}},
                                  {"flux", 1000},
                                  {"shader", {{"intensity", 100}, {"intensity_unit", 1}}}}});
  scene["occluders"] = json::array({{{"name", name},
                                     {"shape", "box"},
                                     {"min", {lo.x, lo.y, lo.z}},
                                     {"max", {hi.x, hi.y, hi.z}},
                                     {"reflectance", reflectance}}});
  return scene;
}

// The light surface `name` absorbs after a reflection, against the
// photons': within three of their standard errors and `share` of it.
void expect_interreflected_near(const lux::RadiositySolution& s, const lux::PhotonBalance& p,
                                const char* name, double share) {
  const size_t e = size_t(element_named(s, name));
  ASSERT_LT(e, s.elements.size()) << name;
  EXPECT_NEAR(s.balance.absorbed_interreflected[e], p.interreflected[e],
              3 * p.interreflected_error[e] + share * p.interreflected[e])
      << name;
}

// A cabinet stands on the floor; only the two reflect. The floor's pieces
// along the cabinet's foot are partly under it, and the part hidden lies
// behind the plane of the side they meet: the form factor of the whole
// piece already leaves it out, and scaling by the piece's open fraction
// left it out again. That halved the largest exchange the two have, the one
// at the foot, and the floor took 4.4 % too little of the cabinet's light.
// Each surface's light after a reflection against the photons' within
// three of their standard errors and 1 % (counting the hidden part back
// twice would give the cabinet 6.6 % too much).
TEST_F(LuxTest, CabinetFootExchangesWithTheFloorAtItsFullShare) {
  if (kSanitized) GTEST_SKIP() << "millions of photons: compared in the plain builds";
  json scene =
      lamp_and_box({1, 1.5, 2.5}, 0.5, 0, "cabinet", {2.13, 1.07, 0}, {3.37, 1.61, 0.75}, 0.7);
  scene["samples"] = 16;
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  const auto p = lux::trace_photons(model, s, 8000000, {2, false});
  for (const char* name : {"floor", "cabinet"}) expect_interreflected_near(s, p, name, 0.01);
}

// Whether a point of a surface is open asks only the solids and openings
// filed near it; the answer must be the one asking all of them gives, also
// on the edges of desks and panels and in the cells' corners. Points on
// every patch of a room with desks standing about and panels flush in the
// ceiling, against the plain definition.
TEST_F(LuxTest, OpenPointsAreThoseNoSolidOrOpeningCovers) {
  json scene;
  scene["room"] = {{"size", {6, 4, 3}}, {"spacing", 0.5}};
  scene["interreflection"] = {{"accuracy", 0.05}};
  scene["lights"] = json::array();
  scene["occluders"] = json::array();
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 2; ++j)
      scene["lights"].push_back({{"name", "panel " + std::to_string(i) + std::to_string(j)},
                                 {"shape", "rectangle"},
                                 {"size", {0.6, 0.6}},
                                 {"position", {0.9 + 1.4 * i, 1.1 + 1.8 * j, 3}},
                                 {"shader", {{"intensity", 1000}, {"intensity_unit", 1}}}});
    scene["occluders"].push_back({{"name", "desk " + std::to_string(i)},
                                  {"shape", "box"},
                                  {"min", {0.5 + 1.4 * i, 0.4 + 0.7 * i, 0}},
                                  {"max", {1.3 + 1.4 * i, 1.2 + 0.7 * i, 0.75}}});
  }
  // A cabinet against the west wall, an exact fit of a cell's edge unlikely.
  scene["occluders"].push_back(
      {{"name", "cabinet"}, {"shape", "box"}, {"min", {0, 2.9, 0}}, {"max", {0.45, 4, 1.2}}});
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  ASSERT_TRUE(s.hiding);
  const lux::Hiding& h = *s.hiding;
  ASSERT_EQ(h.solids.size(), 5u);
  const auto plainly_open = [&](int face, Vec3 p) {
    const lux::Face& f = s.faces[size_t(face)];
    for (int o : f.openings)
      if (lux::covers(s.faces[size_t(o)].surface, p)) return false;
    const Vec3 q = p + f.surface.normal * h.offset;
    const Vec3 lo = h.lo - Vec3{h.tolerance, h.tolerance, h.tolerance};
    const Vec3 hi = h.hi + Vec3{h.tolerance, h.tolerance, h.tolerance};
    if (q.x < lo.x || q.y < lo.y || q.z < lo.z || q.x > hi.x || q.y > hi.y || q.z > hi.z)
      return false;
    for (const auto& solid : h.solids)
      if (lux::inside_or_on(solid, q, h.tolerance)) return false;
    return true;
  };
  int asked = 0, closed = 0;
  for (const lux::Patch& p : s.patches) {
    // The corners drawn a hair inwards, the centre, and points along the
    // patch on a 5 × 5 grid: pieces end on the edges of what hides them.
    for (int a = 0; a <= 4; ++a)
      for (int b = 0; b + (p.corners == 3 ? a : 0) <= 4; ++b) {
        const Vec3 e1 = p.corner[1] - p.corner[0];
        const Vec3 e2 = p.corner[size_t(p.corners - 1)] - p.corner[0];
        const Vec3 at = p.corner[0] + e1 * (a / 4.0) + e2 * (b / 4.0);
        const Vec3 point = at + (p.center - at) * 1e-3;
        const bool open = lux::is_open(s, h, p.face, point, false);
        ASSERT_EQ(open, plainly_open(p.face, point))
            << "face " << p.face << " at " << point.x << " " << point.y << " " << point.z;
        ++asked;
        closed += open ? 0 : 1;
      }
  }
  // Both answers were given many times: the panels' openings and the
  // desks' and cabinet's feet close points, the rest is open.
  EXPECT_GT(closed, 1000);
  EXPECT_GT(asked - closed, 1000);
}

// A board standing a hand's breadth in front of a wall hides most of the
// wall behind it from the rest of the room, though nothing hides the wall's
// pieces as a whole: a link from across the room into a large wall piece
// shares its light among the piece's quarters by area, and each such link
// gave the part behind the board light it cannot see. These errors lean the
// same way for every sender and add up; before a link was held to what its
// rays find on each quarter, the wall took 2.8 % and the board 8.5 % too
// much light after a reflection, the rest of the room 0.6 to 1.3 % too
// little. What is left (about 1 % and 3 %) is the exchange across the
// narrow gap itself, worked out on pieces a few times wider than it.
TEST_F(LuxTest, WallBehindABoardTakesOnlyTheLightThatReachesIt) {
  if (kSanitized) GTEST_SKIP() << "millions of photons: compared in the plain builds";
  const json scene =
      lamp_and_box({1.5, 1.2, 2.5}, 0.5, 0.5, "board", {2.4, 2.85, 0}, {3.6, 2.9, 2.0}, 0.5);
  const lux::Model& model = build(scene.dump());
  const auto s = lux::solve_radiosity(model, {2, false, 0});
  const auto p = lux::trace_photons(model, s, 4000000, {2, false});
  const struct {
    const char* name;
    double share;  // allowed beyond three standard errors
  } cases[] = {{"north wall", 0.015}, {"board", 0.04}, {"ceiling", 0.01}, {"south wall", 0.01}};
  for (const auto& c : cases) expect_interreflected_near(s, p, c.name, c.share);
}

// The solution and the grids are the same on one thread and two, bit for
// bit.
TEST_F(LuxTest, RadiosityThreadCountGivesTheSameNumbers) {
  const FurnishedRoom room;
  json scene = room.scene(0);
  scene["interreflection"] = {{"accuracy", 0.05}};
  const lux::Model& model = build(scene.dump());
  const auto one = lux::solve_radiosity(model, {1, false, 0});
  const auto two = lux::solve_radiosity(model, {2, false, 0});
  ASSERT_EQ(one.patches.size(), two.patches.size());
  ASSERT_EQ(one.links, two.links);
  for (size_t k = 0; k < one.patches.size(); ++k)
    ASSERT_EQ(one.exitance[k], two.exitance[k]) << "patch " << k;
  EXPECT_EQ(one.balance.absorbed, two.balance.absorbed);
  const auto a = lux::calculate(model, {1, false}, &one);
  const auto b = lux::calculate(model, {2, false}, &two);
  for (size_t r = 0; r < a.size(); ++r) EXPECT_EQ(a[r].interreflected, b[r].interreflected);
}

// A patch size far below anything sensible and a room of ten kilometres
// are reckoned before anything is built and refused with the figure and the
// setting to change, never by running out of memory.
TEST_F(LuxTest, OversizedInterreflectionIsRefusedUpFront) {
  const json light = {{"name", "bulb"}, {"position", {1, 1, 2}}, {"shader", {{"intensity", 100}}}};
  struct Case {
    json room, interreflection;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{{"size", {4, 3, 2.5}}}, {{"patch_size", 1e-9}}, {"GB", "\"patch_size\"", "--max-memory"}},
      {{{"size", {10000, 10000, 3}}, {"spacing", 1000}}, json(), {"GB", "--max-memory"}},
  };
  for (const Case& c : cases) {
    json scene = {{"lights", json::array({light})}, {"room", c.room}};
    if (!c.interreflection.is_null()) scene["interreflection"] = c.interreflection;
    const lux::Model& model = build(scene.dump());
    try {
      lux::solve_radiosity(model, {2, false, uint64_t(8e9)});
      ADD_FAILURE() << "solved: " << scene.dump();
    } catch (const lux::Error& e) {
      for (const auto& w : c.words)
        EXPECT_NE(std::string(e.what()).find(w), std::string::npos) << e.what();
    }
  }
}

}  // namespace
