# Type hints of the tessimeter module (its code is the compiled _tessimeter).
import os
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

__version__: str

Colour = Union[str, Tuple[int, int, int], Sequence[int]]
Crop = Tuple[int, int, int, int]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

Setting = Union[int, Any]  # an int or a numpy integer scalar

class MaskWarning(UserWarning): ...

class Measurement:
    @property
    def file(self) -> str: ...
    @property
    def error(self) -> str: ...
    def as_dict(self) -> Dict[str, Any]: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def depth(self) -> int: ...
    @property
    def levels(self) -> int: ...
    @property
    def counts(self) -> List[int]: ...
    @property
    def box_sides(self) -> List[int]: ...
    @property
    def start(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def fitted(self) -> bool: ...
    @property
    def dimension(self) -> float: ...
    @property
    def intercept(self) -> float: ...
    @property
    def r2(self) -> float: ...
    @property
    def stderr(self) -> float: ...
    @property
    def ci_low(self) -> float: ...
    @property
    def ci_high(self) -> float: ...
    @property
    def suggested_start(self) -> Optional[int]: ...
    @property
    def suggested_end(self) -> Optional[int]: ...
    @property
    def suggested_dimension(self) -> float: ...
    @property
    def warnings(self) -> List[str]: ...
    @property
    def min_counts(self) -> List[int]: ...
    @property
    def min_count_dimension(self) -> float: ...
    @property
    def grid_spread(self) -> float: ...

def measure(
    array: Any,
    *,
    background: Optional[Colour] = None,
    edge: bool = False,
    start: Setting = 1,
    end: Setting = 3,
    tolerance: Setting = 0,
    alpha: bool = False,
    grids: Setting = 1,
    crop: Optional[Crop] = None,
) -> Measurement: ...
def measure_file(
    path: Path,
    *,
    background: Optional[Colour] = None,
    edge: bool = False,
    start: Setting = 1,
    end: Setting = 3,
    tolerance: Setting = 0,
    alpha: bool = False,
    grids: Setting = 1,
    crop: Optional[Crop] = None,
) -> Measurement: ...
def read_png(path: Path) -> Any: ...
def measure_labels(
    labels: Any, *, edge: bool = False, start: Setting = 1, end: Setting = 3
) -> Dict[str, Any]: ...

class _FileBatch(Iterator[Measurement]):
    def __iter__(self) -> "_FileBatch": ...
    def __next__(self) -> Measurement: ...
    def __len__(self) -> int: ...
    def close(self) -> None: ...

def iter_measure_files(
    paths: Iterable[Path],
    *,
    jobs: Optional[Setting] = None,
    memory: Union[None, int, str] = None,
    background: Optional[Colour] = None,
    edge: bool = False,
    start: Setting = 1,
    end: Setting = 3,
    tolerance: Setting = 0,
    alpha: bool = False,
    grids: Setting = 1,
    crop: Optional[Crop] = None,
) -> _FileBatch: ...
def measure_files(
    paths: Iterable[Path],
    *,
    jobs: Optional[Setting] = None,
    memory: Union[None, int, str] = None,
    progress: Optional[Callable[[], Any]] = None,
    background: Optional[Colour] = None,
    edge: bool = False,
    start: Setting = 1,
    end: Setting = 3,
    tolerance: Setting = 0,
    alpha: bool = False,
    grids: Setting = 1,
    crop: Optional[Crop] = None,
) -> Dict[str, Any]: ...
def table(measurements: Iterable[Measurement]) -> Dict[str, Any]: ...
def measure_volume(
    volume: Any, *, edge: bool = False, start: int = 1, end: int = 3, grids: int = 1
) -> Measurement: ...
def lacunarity(array: Any) -> Dict[str, List[Any]]: ...
